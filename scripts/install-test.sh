#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and builds the README's client-library example against
# it as a project of its own, through find_package, as another project that reuses the library does.
#   bash scripts/install-test.sh [BUILD_DIR]     (default: build, already built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
if [[ "$(ls "$prefix/include")" != quorvel ]]; then
  echo "install-test: include/ should hold only quorvel/, it holds: $(ls "$prefix/include")" >&2
  exit 1
fi
"$prefix/bin/quorvel-preview" --help >/dev/null

# The example is the README's own: the C++ block of "The client library" and the first CMake block.
mkdir "$work/app"
awk '/^## The client library/ {in_section = 1}
     in_section && /^```cpp/ {copy = 1; next}
     copy && /^```/ {exit}
     copy' README.md >"$work/app/main.cpp"
awk '/^```cmake/ {copy = 1; next} copy && /^```/ {exit} copy' README.md >"$work/app/CMakeLists.txt"
for f in main.cpp CMakeLists.txt; do
  [[ -s "$work/app/$f" ]] || { echo "install-test: no $f example found in README.md" >&2; exit 1; }
done

# -DDEBUG and an ERROR macro, as many projects define them: the headers must not care.
cmake -S "$work/app" -B "$work/app/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="-DDEBUG -DERROR=0" \
  >"$work/configure.log" ||
  { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/app/build" -j"$(nproc)"
echo "install-test: the README's library example builds against the tree installed from $build"
