#!/bin/sh
# Builds the update fuzzer with clang and runs it for the given number of seconds (default 60), one
# worker per core. The working corpus lives in the build directory; fuzz/corpus holds only the
# hand-written seeds. A crash, a hang or running out of memory stops the run with a non-zero status
# and leaves its input in the current directory.
set -eu

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVEL_FUZZ_BUILD_DIR:-$root/build-fuzz}"

# Line tables are enough for the sanitizers' reports.
cmake -S "$root" -B "$build" -DQUORVEL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build "$build" --target update_fuzzer -j "$(nproc)"

work="$build/fuzz/corpus-work"
mkdir -p "$work"
echo "== fuzzing for $seconds s"
# A slow input counts as a failure (hang) well before libFuzzer's default of 20 minutes. The workers'
# mode would pass over hangs and running out of memory unless told otherwise.
exec "$build/fuzz/update_fuzzer" -fork="$(nproc)" -ignore_timeouts=0 -ignore_ooms=0 -max_total_time="$seconds" \
  -timeout=10 "$work" "$root/fuzz/corpus"
