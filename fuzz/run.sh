#!/usr/bin/env bash
# Builds the fuzz targets in the sanitizer build (clang; the CMake preset "sanitize") and runs them all at
# once for the given number of seconds (default 60), the cores shared among them. Each target's working
# corpus lives in the build directory; fuzz/corpus/<target> holds the hand-written seeds and the inputs
# of faults found before. A crash, a hang or running out of memory in any target fails the run with a
# non-zero status, its input left in the build directory's fuzz/findings/<target>.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-sanitize"

cd "$root"
cmake --preset sanitize >/dev/null
cmake --build "$build" --target fuzzers -j "$(nproc)"

# A target and its own options. The JSON readers take inputs long enough to nest past any stack (a few
# thousand brackets; a chain of replies of hundreds of KiB) and JSON's tokens as a dictionary; the
# webhook's server is given small limits (webhook_fuzzer.cpp) and inputs a few times their size.
json="-dict=$root/fuzz/json.dict"
declare -A options=(
  [update]="$json"
  [split]="$json -max_len=16384"
  [envelope]="$json -max_len=16384"
  [botapi_update]="$json -max_len=65536"
  [config]="$json -max_len=16384"
  [webhook]="-max_len=8192"
)
names=(update split envelope botapi_update config webhook)

workers=$(( $(nproc) / ${#names[@]} ))
(( workers >= 1 )) || workers=1
echo "== fuzzing ${#names[@]} targets at once for $seconds s, $workers worker(s) each"
declare -A pids
for name in "${names[@]}"; do
  work="$build/fuzz/corpus-work/$name"
  findings="$build/fuzz/findings/$name"
  mkdir -p "$work" "$findings"
  # A slow input counts as a failure (hang) well before libFuzzer's default of 20 minutes; the workers'
  # mode would pass over hangs and running out of memory unless told otherwise.
  parallel=""
  (( workers == 1 )) || parallel="-fork=$workers -ignore_timeouts=0 -ignore_ooms=0"
  # shellcheck disable=SC2086
  "$build/fuzz/${name}_fuzzer" $parallel ${options[$name]} -max_total_time="$seconds" -timeout=5 \
    -artifact_prefix="$findings/" "$work" "$root/fuzz/corpus/$name" >"$build/fuzz/$name.log" 2>&1 &
  pids[$name]=$!
done

status=0
for name in "${names[@]}"; do
  if wait "${pids[$name]}"; then
    echo "$name: no fault; $(grep -E '^#[0-9]+' "$build/fuzz/$name.log" | tail -1)"
  else
    status=1
    echo "$name: FAULT (the log: $build/fuzz/$name.log; the input: $build/fuzz/findings/$name)"
    grep -E 'ERROR|property broken|SUMMARY' "$build/fuzz/$name.log" | head -5
  fi
done
exit "$status"
