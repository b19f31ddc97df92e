#!/usr/bin/env bash
# Builds and runs the benchmarks: the font and inline-answer micro benchmarks pinned to one core, then
# the confined bot under load (no delay; a 50 ms round trip with 32 and with 1 request in flight,
# over HTTP and HTTPS; an open-loop stream) and idle. Any failed check fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BENCH=ON
cmake --build build -j"$(nproc)" --target loadbench quorvel inline_bench fonts_bench

# The last core: the one least likely to carry interrupts and the build's stragglers.
core=$(($(nproc) - 1))

echo "== fonts_bench (core $core)"
taskset -c "$core" build/bench/fonts_bench
echo "== inline_bench (core $core)"
taskset -c "$core" build/bench/inline_bench

echo "== loadbench, no delay"
build/bench/loadbench --queries "${QUERIES:-3000}"
echo "== loadbench, 50 ms round trip"
build/bench/loadbench --queries "${QUERIES:-3000}" --delay-ms 50
echo "== loadbench, 50 ms round trip over HTTPS"
build/bench/loadbench --queries "${QUERIES:-3000}" --delay-ms 50 --https
echo "== loadbench, 50 ms round trip, one request at a time"
build/bench/loadbench --queries 300 --delay-ms 50 --concurrency 1
echo "== loadbench, 300 queries a second for 20 s, 50 ms round trip"
build/bench/loadbench --stream 20 --rate 300 --delay-ms 50
echo "== loadbench, idle"
build/bench/loadbench --idle "${IDLE_SECONDS:-60}"
