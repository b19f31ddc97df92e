#!/bin/sh
# Builds the update fuzzer in the sanitizer build (clang; the CMake preset "sanitize") and runs it for
# the given number of seconds (default 60), one worker per core. The working corpus lives in the build
# directory; fuzz/corpus holds only the hand-written seeds. A crash, a hang or running out of memory
# stops the run with a non-zero status and leaves its input in the current directory.
set -eu

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-sanitize"

cd "$root"
cmake --preset sanitize >/dev/null
cmake --build "$build" --target update_fuzzer -j "$(nproc)"

work="$build/fuzz/corpus-work"
mkdir -p "$work"
echo "== fuzzing for $seconds s"
# A slow input counts as a failure (hang) well before libFuzzer's default of 20 minutes. The workers'
# mode would pass over hangs and running out of memory unless told otherwise.
exec "$build/fuzz/update_fuzzer" -fork="$(nproc)" -ignore_timeouts=0 -ignore_ooms=0 -max_total_time="$seconds" \
  -timeout=10 "$work" "$root/fuzz/corpus"
