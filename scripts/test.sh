#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: a normal build, a build with AddressSanitizer
# and UndefinedBehaviorSanitizer, and a bounded run of the fuzzers. Any failure fails it.
# Each stage says how long it took. The benchmarks are built and run by scripts/bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
started=$SECONDS
stage() {
  echo "== $1 (at $((SECONDS - started)) s)"
}

# Ninja schedules a whole build at once; a directory made before keeps the generator it was made with.
ninja_if_new() {
  [[ -e "$1/CMakeCache.txt" ]] || echo "-GNinja"
}
# A unity build compiles what a library's files share (the JSON library's templates above all) once per
# batch of files rather than once per file; here only, where everything is built once.
# Line tables are debug information enough for a backtrace, at a third less build time than -g.
stage "normal build"
cmake -S . -B build $(ninja_if_new build) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_UNITY_BUILD=ON -DQUORVEL_BENCH=OFF
cmake --build build -j"$jobs"
stage "normal ctest"
# Most of an end-to-end test's time is waiting (pauses, held answers, the bot's stop): four at a time
# per core keep the cores busy.
ctest --test-dir build --output-on-failure -j"$((4 * jobs))"
stage "install test"
# The libraries alone, installed as the README says, and the examples built against them and run.
bash scripts/install-test.sh build

# clang builds the instrumented code in half the time gcc takes, and brings a second compiler's warnings.
# The same build is the fuzzer's.
stage "sanitizer build"
cmake --preset sanitize $(ninja_if_new build-sanitize) -DCMAKE_UNITY_BUILD=ON
cmake --build build-sanitize -j"$jobs" --target quorvel_tests update_fuzzer
stage "sanitizer ctest"
# The end-to-end tests run here too, against the sanitized bot (all but those of the shipped filter); the
# other tests wait less and use more CPU than they do.
ctest --test-dir build-sanitize --output-on-failure -j"$((2 * jobs))"

stage "fuzzers"
# Twenty seconds for every reader of outside input at once, the cores shared among them; with their
# build, the stage takes what one target's half minute did. Each target starts from its seeds and the
# inputs of faults found before, which a fault put back fails at once.
bash fuzz/run.sh "${FUZZ_SECONDS:-20}"
stage "done"
