#!/usr/bin/env python3
"""Checks that the manual page quorvel(8) names what the bot reads: every environment variable the
bot's sources read (under ENVIRONMENT) and every key of config.json's "telegram" object.

  python3 manual_test.py MANUAL_PAGE BOT_SOURCE_DIR
"""
import glob
import os
import re
import sys


def section(text, name):
    found = re.search(r"^\.SH " + name + r"\n(.*?)(?=^\.SH |\Z)", text, re.M | re.S)
    return found.group(1) if found else ""


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    manual, sources = sys.argv[1:]
    text = open(manual).read()
    code = "".join(open(path).read() for path in glob.glob(os.path.join(sources, "*.cpp")))
    variables = set(re.findall(r'getenv\("([A-Z_]+)"\)', code))
    keys = {a or b for a, b in re.findall(r'telegram(?:->|\.)find\("(\w+)"\)|optionalString\(\*telegram, "(\w+)"\)',
                                          code)}
    failures = []
    environment = set(re.findall(r"[A-Z_]{3,}", section(text, "ENVIRONMENT")))
    failures += ["ENVIRONMENT does not name " + v for v in sorted(variables - environment)]
    failures += ["no entry names telegram." + k for k in sorted(keys) if ".B telegram." + k not in text]
    if not variables or not keys:
        failures.append("found nothing the bot reads in " + sources)
    for failure in failures:
        print("FAILED: " + failure)
    if not failures:
        print("   ok: quorvel.8 names %d variables and %d telegram keys" % (len(variables), len(keys)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
