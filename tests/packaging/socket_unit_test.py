#!/usr/bin/env python3
"""Checks the package's webhook socket unit as systemd reads it, beside the service it starts:
systemd-analyze verifies both in a scratch root that holds this machine's units and the bot as
/usr/bin/quorvel, and the socket must pass its one listening socket to quorvel.service.

  python3 socket_unit_test.py SOCKET_UNIT SERVICE_UNIT QUORVEL_BINARY
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    socket_unit, service_unit, binary = sys.argv[1:]
    if shutil.which("systemd-analyze") is None:
        print("systemd-analyze is not installed")
        return 77
    with tempfile.TemporaryDirectory(prefix="quorvel-socket.") as root:
        units = os.path.join(root, "usr", "lib", "systemd", "system")
        shutil.copytree("/usr/lib/systemd/system", units, symlinks=True)
        shutil.copy(socket_unit, os.path.join(units, "quorvel.socket"))
        shutil.copy(service_unit, os.path.join(units, "quorvel.service"))
        os.makedirs(os.path.join(root, "usr", "bin"))
        shutil.copy(binary, os.path.join(root, "usr", "bin", "quorvel"))
        env = dict(os.environ, SYSTEMD_COLORS="0")
        verified = subprocess.run(["systemd-analyze", "verify", "--root=" + root, "quorvel.socket"],
                                  capture_output=True, text=True, env=env, timeout=60)
        failures = []
        if verified.returncode != 0 or verified.stdout + verified.stderr != "":
            failures.append("systemd-analyze verify is not clean:\n" + verified.stdout + verified.stderr)
        text = open(socket_unit).read()
        # One stream socket for the bot's whole run (Accept=no), which the service takes as LISTEN_FDS=1.
        if len(re.findall(r"^Listen\w+=", text, re.M)) != 1 or not re.search(r"^ListenStream=", text, re.M):
            failures.append("the socket unit must listen on exactly one stream socket")
        if not re.search(r"^Accept=no$", text, re.M):
            failures.append("Accept=no: one bot takes every connection")
        for failure in failures:
            print("FAILED: " + failure)
        if not failures:
            print("   ok: quorvel.socket verifies and passes one stream socket to quorvel.service")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
