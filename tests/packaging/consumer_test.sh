#!/usr/bin/env bash
# Builds a program of another project against an installed library, once through find_package and once
# through `pkg-config --cflags --libs quorvel`, and runs both: static or shared, whichever was installed.
#   bash tests/packaging/consumer_test.sh PREFIX      (where the library was installed: include/, lib/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "consumer_test: $*" >&2
  exit 1
}

pc=$(find "$prefix" -name quorvel.pc -path "*/pkgconfig/*" -print -quit)
[[ -n "$pc" ]] || fail "no pkgconfig/quorvel.pc under $prefix"
libdir=$(dirname "$(dirname "$pc")")
expected='{"chat_id":42,"text":"hi"}
the Bot API answered 400
a\nb'

cmake -S "$here/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=None \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "find_package(quorvel) failed"; }
cmake --build "$work/cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "the find_package build failed"; }

export PKG_CONFIG_PATH=$(dirname "$pc")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
flags=$(pkg-config --cflags --libs quorvel) || fail "pkg-config --cflags --libs quorvel failed"
# shellcheck disable=SC2086  # the flags are words
c++ -std=c++20 -Wall -Wextra -Werror "$here/consumer/consumer.cpp" -o "$work/pkgconfig-consumer" $flags ||
  fail "the build with pkg-config's flags failed: $flags"

for program in "$work/cmake/consumer" "$work/pkgconfig-consumer"; do
  said=$(LD_LIBRARY_PATH=$libdir "$program") || fail "$program ended with status $?"
  [[ "$said" == "$expected" ]] || fail "$program printed: $said"
done
kind=static
compgen -G "$libdir/libquorvel-telegram.so*" >/dev/null && kind=shared
echo "consumer_test: a program built with find_package and with pkg-config on the $kind library in $prefix ran"
