#!/usr/bin/env python3
"""Checks the package's systemd unit as systemd itself reads it, without a running systemd:
systemd-analyze verifies it in a scratch root that holds this machine's units, the unit where the
package puts it and the bot as /usr/bin/quorvel, and prints the settings it parsed.

  python3 unit_test.py UNIT_FILE QUORVEL_BINARY
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

UNIT = "quorvel.service"
# What systemd-analyze security rated the unit when it was hardened (1.7).
MAX_EXPOSURE = 2.5

failures = []


def check(condition, what, detail=""):
    print(("   ok: " if condition else "FAILED: ") + what + ("" if condition else "\n" + detail), flush=True)
    if not condition:
        failures.append(what)


def analyze(root, *args, debug=False):
    env = dict(os.environ, SYSTEMD_LOG_LEVEL="debug" if debug else "info", SYSTEMD_COLORS="0")
    return subprocess.run(["systemd-analyze", *args, "--root=" + root, UNIT], capture_output=True, text=True,
                          env=env, timeout=60)


def parsed_settings(dump):
    """The unit's settings from verify's dump at debug level: "\t\tKey: value" lines, the first of each key."""
    settings = {}
    for line in dump.splitlines():
        m = re.match(r"\t\t([A-Za-z]+): (.*)$", line)
        if m:
            settings.setdefault(m.group(1), m.group(2))
    return settings


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    unit, binary = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="quorvel-unit.") as root:
        units = os.path.join(root, "usr", "lib", "systemd", "system")
        shutil.copytree("/usr/lib/systemd/system", units, symlinks=True)
        shutil.copy(unit, os.path.join(units, UNIT))
        os.makedirs(os.path.join(root, "usr", "bin"))
        shutil.copy(binary, os.path.join(root, "usr", "bin", "quorvel"))

        print("== the unit as systemd reads it", flush=True)
        verified = analyze(root, "verify")
        check(verified.returncode == 0 and verified.stdout + verified.stderr == "", "systemd-analyze verify is clean",
              verified.stdout + verified.stderr)
        settings = parsed_settings(analyze(root, "verify", debug=True).stdout)
        # The bot says READY=1 and WATCHDOG=1 from its main process; without a watchdog systemd would
        # neither give it WATCHDOG_USEC nor kill and restart it when it stops looping.
        watchdog = settings.get("WatchdogSec", "")
        check(settings.get("Type") == "notify" and settings.get("NotifyAccess") == "main",
              "Type=notify, notifications from the main process", repr(settings))
        check(watchdog not in ("", "0", "infinity"), "a watchdog: WatchdogSec=" + watchdog)
        check(settings.get("Restart") in ("on-failure", "on-abnormal", "on-watchdog", "always"),
              "a watchdog kill is started again: Restart=" + settings.get("Restart", ""))

        # The bot's peak was at most 45 MiB under every load measured: a bound well above it, and no
        # swap beyond it, so that a bot that grows without end is killed before the host suffers.
        memory = int(settings.get("MemoryMax", "0") or 0)
        check(128 * 2**20 <= memory < 2**64 - 1 and settings.get("MemorySwapMax") == "0",
              "a memory bound well above the bot's peak, no swap: MemoryMax=%d MemorySwapMax=%s"
              % (memory, settings.get("MemorySwapMax")))
        # quorvel --check warns of a cafile under the directories these hide (bot/check.cpp).
        check(settings.get("ProtectHome") == "yes" and settings.get("PrivateTmp") == "yes",
              "ProtectHome=yes and PrivateTmp=yes, as quorvel --check assumes", repr(settings))

        security = analyze(root, "security", "--offline=true")
        m = re.search(r"Overall exposure level for %s: ([0-9.]+)" % re.escape(UNIT), security.stdout)
        exposure = float(m.group(1)) if m else 10.0
        check(exposure <= MAX_EXPOSURE, "systemd-analyze security --offline=true: exposure %.1f" % exposure,
              security.stdout[-2000:] + security.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
