#!/usr/bin/env python3
"""Checks the licence as the package states it: LICENSE at the top of the source is the MIT licence of
the Quorvel developers; packaging/debian/copyright is machine-readable (DEP-5), each pattern of its
Files paragraphs names a file of the tree, every licence it names has its text, the text of the project's own is
LICENSE's, and the vendored schema's paragraph carries the schema's own licence; README.Debian says
the next steps after an installation, with commands the package has.

  python3 licence_test.py SOURCE_DIR
"""
import fnmatch
import os
import re
import subprocess
import sys

failures = []


def check(condition, what, detail=""):
    print(("   ok: " if condition else "FAILED: ") + what + ("" if condition else "\n" + detail), flush=True)
    if not condition:
        failures.append(what)


def paragraphs(text):
    """DEP-5 paragraphs as lists of (field, value); continuation lines kept, a lone "." as an empty line."""
    found = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields = []
        for line in block.splitlines():
            if line.startswith((" ", "\t")):
                if not fields:
                    return None
                field, value = fields[-1]
                fields[-1] = (field, value + "\n" + ("" if line.strip() == "." else line.strip()))
            else:
                m = re.match(r"([A-Za-z-]+):\s*(.*)$", line)
                if not m:
                    return None
                fields.append((m.group(1), m.group(2)))
        found.append(dict(fields))
    return found


def words(text):
    return " ".join(text.split())


def mit_permission(text):
    """The MIT licence's permission notice and disclaimer: from "Permission is hereby granted" on."""
    start = text.find("Permission is hereby granted")
    return words(text[start:]) if start >= 0 else ""


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    source = sys.argv[1]
    read = lambda *path: open(os.path.join(source, *path)).read()

    print("== LICENSE", flush=True)
    licence = read("LICENSE")
    check(licence.startswith("MIT License\n") and
          re.search(r"^Copyright \(c\) 20\d\d(-20\d\d)? The Quorvel developers$", licence, re.M) is not None and
          "THE SOFTWARE IS PROVIDED \"AS IS\"" in licence, "the MIT licence of the Quorvel developers")
    readme = read("README.md").rstrip().splitlines()
    check("MIT" in readme[-1] and "`LICENSE`" in readme[-1], "the README's last line names it: " + readme[-1][:80])

    print("== debian/copyright", flush=True)
    copyright = paragraphs(read("packaging", "debian", "copyright"))
    check(copyright is not None and copyright[0].get("Format") ==
          "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/", "a DEP-5 header paragraph")
    if copyright is None:
        return 1
    files = [p for p in copyright[1:] if "Files" in p]
    texts = {p["License"].split("\n")[0]: p["License"] for p in copyright[1:] if "Files" not in p and "License" in p}
    for p in files:
        name = p.get("License", "").split("\n")[0]
        check(bool(p.get("Copyright")) and (name in texts or "\n" in p.get("License", "")),
              "Files: %s has a copyright and a licence with its text (%s)" % (" ".join(p["Files"].split()), name))
    own = [p for p in files if p["Files"].split() == ["*"]]
    check(len(own) == 1 and "The Quorvel developers" in own[0].get("Copyright", "") and
          mit_permission(texts.get(own[0].get("License", "").split("\n")[0], "")) == mit_permission(licence),
          "Files: * is the Quorvel developers', under LICENSE's text")

    # A file falls under the last paragraph that matches it.
    tracked = subprocess.run(["git", "-C", source, "ls-files"], capture_output=True, text=True).stdout.split()
    def owner(path):
        matched = None
        for p in files:
            if any(fnmatch.fnmatchcase(path, pattern) for pattern in p["Files"].split()):
                matched = p
        return matched
    for p in files:
        for pattern in p["Files"].split():
            check(pattern == "*" or any(fnmatch.fnmatchcase(path, pattern) for path in tracked),
                  "Files: %s names a file of the tree" % pattern)
    schema = owner("telegram/botapi/botapi.json")
    scraper = read("telegram", "botapi", "LICENSE.scraper")
    holder = re.search(r"^Copyright \(c\) (.+)$", scraper, re.M)
    check(schema is not None and schema is not own[0] and holder is not None and
          holder.group(1) in schema.get("Copyright", "") and
          mit_permission(texts.get(schema.get("License", "").split("\n")[0], "")) == mit_permission(scraper),
          "the vendored schema is under its own licence, LICENSE.scraper's holder and text")

    print("== README.Debian", flush=True)
    debian = read("packaging", "debian", "README.Debian")
    usage = re.findall(r'strcmp\(argv\[1\], "(--[a-z]+)"\)', read("bot", "arguments.cpp"))
    options = set(re.findall(r"quorvel (--[a-z]+)", debian))
    check(options and options <= set(usage), "the quorvel options it names exist: " + " ".join(sorted(options)))
    unit = read("packaging", "quorvel.service")
    condition = re.search(r"^ConditionPathExists=(\S+)$", unit, re.M).group(1)
    check(condition in debian and "systemctl start quorvel" in debian and "@BotFather" in debian,
          "it says where the token goes (%s), where to get it and how to start the service" % condition)
    postinst = read("packaging", "debian", "quorvel.postinst")
    check("/usr/share/doc/quorvel/README.Debian" in postinst, "the post-install line points to it")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
