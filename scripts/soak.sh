#!/usr/bin/env bash
# The confined bot for SECONDS (default 600) under a steady stream of inline queries with random faults
# on getUpdates; fails on a refused or lost answer, a crash or an unclean stop. Not for CI: it is long.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BENCH=ON
cmake --build build -j"$(nproc)" --target loadbench quorvel
build/bench/loadbench --soak "$seconds"
