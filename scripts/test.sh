#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: a normal build, a build with AddressSanitizer
# and UndefinedBehaviorSanitizer, and a bounded run of the update fuzzer. Any failure fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)

echo "== normal build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
bash scripts/install-test.sh build

# The confined binary stays out of this build: the sanitizers' runtimes make calls the allow-list forbids.
echo "== sanitizer build"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON -DQUORVEL_BENCH=OFF
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -LE sandbox

echo "== fuzzer"
bash fuzz/run.sh "${FUZZ_SECONDS:-60}"
