#!/usr/bin/env bash
# Installs the libraries alone by the README's commands, with everything only the programs, the
# emulator, the tests and the benchmarks need hidden, and again as shared libraries; builds a program
# against each through find_package and through pkg-config; builds examples/ against the first as a
# project of its own, through find_package, as another project that reuses the library does; and runs
# the examples against the Bot API emulator. Also installs a whole built tree, programs included.
#   bash scripts/install-test.sh [BUILD_DIR]     (default: build, already built with the emulator)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "install-test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/full" >"$work/install.log"
[[ "$(ls "$work/full/include")" == quorvel ]] ||
  fail "include/ should hold only quorvel/, it holds: $(ls "$work/full/include")"
"$work/full/bin/quorvel-preview" --help >/dev/null

# pkg-config finds every module of this machine but libseccomp and cpp-httplib; CMake finds neither
# GTest nor Google Benchmark.
mkdir "$work/pkgconfig"
for dir in $(pkg-config --variable pc_path pkg-config | tr : ' '); do
  for pc in "$dir"/*.pc; do
    [[ -e "$pc" && ! -e "$work/pkgconfig/${pc##*/}" ]] && ln -s "$pc" "$work/pkgconfig/"
  done
done
rm -f "$work/pkgconfig/libseccomp.pc" "$work/pkgconfig/cpp-httplib.pc"
export PKG_CONFIG_LIBDIR=$work/pkgconfig
pkg-config --exists libcurl || fail "libcurl should stay visible to pkg-config"
! pkg-config --exists libseccomp && ! pkg-config --exists cpp-httplib ||
  fail "libseccomp and cpp-httplib should be hidden from pkg-config"
cmake() {
  if [[ "$1" == -S ]]; then
    # What is tested here is what the configuration needs, not the code: no optimisation, clang, which
    # builds the library in less than half the time gcc takes, and a unity build.
    command cmake "$@" -GNinja --no-warn-unused-cli -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=None \
      -DCMAKE_UNITY_BUILD=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  else
    command cmake "$@"
  fi
}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# The first sh block of "The library in another project", into scratch directories.
commands=$(awk '/^### The library in another project/ {in_section = 1}
                in_section && /^```sh/ {copy = 1; next}
                copy && /^```/ {exit}
                copy' README.md)
[[ "$commands" == *"cmake --install build-lib --prefix /opt/quorvel"* ]] ||
  fail "README.md: no library install commands found"
readme=$commands
commands=${readme//build-lib/$work/build-lib}
commands=${commands//\/opt\/quorvel/$work/lib}
export -f cmake
if ! bash -ec "$commands" >"$work/lib.log" 2>&1; then
  cat "$work/lib.log" >&2
  fail "the README's commands to install the libraries alone failed (above)"
fi
[[ "$(ls "$work/lib" | tr "\n" " ")" == "include lib " ]] ||
  fail "the libraries alone should install include/ and lib/, not: $(ls "$work/lib")"
# The same libraries shared, installed as well; a program of its own on each, through find_package
# and through pkg-config.
shared=${readme//build-lib/$work/build-shared}
shared=${shared//\/opt\/quorvel/$work/shared}
shared=${shared//-DQUORVEL_PROGRAMS=OFF/-DQUORVEL_PROGRAMS=OFF -DBUILD_SHARED_LIBS=ON}
[[ "$shared" == *BUILD_SHARED_LIBS=ON* ]] || fail "README.md: the library's configure line has no -DQUORVEL_PROGRAMS=OFF"
if ! bash -ec "$shared" >"$work/shared.log" 2>&1; then
  cat "$work/shared.log" >&2
  fail "the README's commands with -DBUILD_SHARED_LIBS=ON failed (above)"
fi
unset -f cmake
unset PKG_CONFIG_LIBDIR
bash tests/packaging/consumer_test.sh "$work/lib"
bash tests/packaging/consumer_test.sh "$work/shared"

# The README shows each example as it is in examples/: the block after the line that ends naming it
# ("... (`examples/teabot.cpp`):").
shown_files=0
for file in examples/*.cpp examples/CMakeLists.txt; do
  shown=$(awk -v name="\`$file\`" 'function ends(tail) { return substr($0, length($0) - length(tail) + 1) == tail }
                                   ends(name ":") || ends(name "):") {found = 1; next}
                                   found && /^```/ {if (copy) exit; copy = 1; next}
                                   copy' README.md)
  [[ -n "$shown" ]] || continue
  [[ "$shown" == "$(cat "$file")" ]] || fail "README.md shows $file other than it is: $(diff <(echo "$shown") "$file")"
  shown_files=$((shown_files + 1))
done
((shown_files > 0)) || fail "README.md shows none of examples/ as a whole"

# -DDEBUG and an ERROR macro, as many projects define them: the headers must not care, nor warn (the
# normal build compiles the examples with gcc).
cmake -S examples -B "$work/examples" -GNinja -DCMAKE_PREFIX_PATH="$work/lib" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror -DDEBUG -DERROR=0" >"$work/configure.log" ||
  { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/examples" >"$work/examples.log" || { cat "$work/examples.log" >&2; exit 1; }
python3 examples/examples_test.py "$work/examples" "$build/tools/botapi-emulator/botapi-emulator"
echo "install-test: the libraries alone installed as the README says; the examples built against them and ran"
