#!/usr/bin/env bash
# Builds and runs the benchmarks: the font and inline-answer micro benchmarks pinned to one core, then
# the confined bot under load (no delay, a 50 ms round trip) and idle. Any failed check fails it.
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
build/bench/loadbench --queries 500 --delay-ms 50
echo "== loadbench, idle"
build/bench/loadbench --idle "${IDLE_SECONDS:-60}"
