#!/usr/bin/env bash
# Demo: builds the bot and the Bot API emulator, then lets scripts/demo.py run the real, confined bot
# against the emulator over HTTPS on loopback and show what it answers. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== 1. Packages"
bash scripts/setup.sh
echo "all installed"

echo
echo "== 2. Build (quorvel, botapi-emulator)"
mkdir -p build
log=build/demo-build.log
echo "log: $log"
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build build -j"$(nproc)" --target quorvel botapi-emulator; } >"$log" 2>&1; then
  echo "build failed; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "built build/quorvel and build/tools/botapi-emulator/botapi-emulator"

# exec: the driver owns the background processes and cleans them up on any exit.
exec python3 scripts/demo.py "$@"
