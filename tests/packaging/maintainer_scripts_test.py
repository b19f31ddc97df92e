#!/usr/bin/env python3
"""Runs the package's own maintainer scripts (the parts debhelper does not write) in a scratch root:
this machine's /usr read-only, an /etc and a /var of the test's own, in a mount namespace of its
own, so that adduser and the scripts change nothing outside it. Needs root (exit 77 otherwise).

  python3 maintainer_scripts_test.py PACKAGING_DEBIAN_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

NSSWITCH = "passwd: files\ngroup: files\nshadow: files\ngshadow: files\n"
NEXT_STEP = ("quorvel: the service starts once /var/lib/quorvel/config.json holds the bot's token; see"
             " /usr/share/doc/quorvel/README.Debian\n")
NARROW_RANGE = "FIRST_SYSTEM_UID=100\nLAST_SYSTEM_UID=499\nFIRST_SYSTEM_GID=100\nLAST_SYSTEM_GID=499\n"


class Root:
    def __init__(self, path, scripts, users=(), groups=(), adduser_conf=""):
        self.path = path
        for d in ("etc", "usr", "dev", "run", "tmp", "var/lib", "var/log"):
            os.makedirs(os.path.join(path, d), exist_ok=True)
        for link in ("bin", "sbin", "lib", "lib64"):
            os.symlink("usr/" + link, os.path.join(path, link))
        self.write("etc/passwd", "root:x:0:0:root:/root:/bin/sh\n" +
                   "".join("%s:x:%d:%d::/nonexistent:/bin/sh\n" % u for u in users))
        self.write("etc/shadow", "root:*:19000:0:99999:7:::\n" + "".join("%s:*:19000::::::\n" % u[0] for u in users))
        self.write("etc/group", "root:x:0:\n" + "".join("%s:x:%d:\n" % g for g in groups))
        self.write("etc/gshadow", "root:*::\n" + "".join("%s:*::\n" % g[0] for g in groups))
        self.write("etc/nsswitch.conf", NSSWITCH)
        self.write("etc/adduser.conf", adduser_conf)
        shutil.copy("/etc/login.defs", os.path.join(path, "etc"))
        self.write("dev/null", "")  # where the machine's /dev/null is mounted
        for name in ("preinst", "postinst", "postrm"):
            shutil.copy(os.path.join(scripts, "quorvel." + name), os.path.join(path, "tmp"))

    def write(self, name, text):
        with open(os.path.join(self.path, name), "w") as f:
            f.write(text)

    def sh(self, command):
        """A shell command in the root: (status, stdout, stderr)."""
        inside = "mount --bind -o ro /usr usr && mount --bind /dev/null dev/null && exec chroot . /bin/sh -c \"$0\""
        done = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", inside, command],
                              cwd=self.path, capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    def script(self, name, *args):
        return self.sh("sh /tmp/quorvel.%s %s" % (name, " ".join(args)))


failures = []


def check(condition, what, detail=""):
    print(("   ok: " if condition else "FAILED: ") + what + ("" if condition else "\n" + detail), flush=True)
    if not condition:
        failures.append(what)


def refusal(kind, label, number, first=100, last=999):
    return ("quorvel: the %s quorvel exists with %s %d, outside the system range %d-%d, so it is not an account"
            " this package made.\nquorvel: nothing was installed. Remove or rename that %s, then install quorvel"
            " again.\n" % (kind, label, number, first, last, kind))


def preinst(work, scripts):
    print("== preinst: an account quorvel that adduser did not make as a system account is refused", flush=True)
    user_1000 = [("quorvel", 1000, 1000)]
    # (case, users, groups, adduser.conf, action, what it says on stderr: None when it lets it pass)
    cases = [
        ("no account yet", [], [], "", "install", None),
        ("a system user and group", [("quorvel", 120, 120)], [("quorvel", 120)], "", "install", None),
        ("a system user at the range's start", [("quorvel", 100, 100)], [], "", "install", None),
        ("a system user at the range's end", [("quorvel", 999, 999)], [], "", "install", None),
        ("a user just past the range", user_1000, [], "", "install", refusal("user", "UID", 1000)),
        ("a user just below it", [("quorvel", 99, 99)], [], "", "install", refusal("user", "UID", 99)),
        ("a system group alone", [], [("quorvel", 150)], "", "install", None),
        ("a group alone outside the range", [], [("quorvel", 1001)], "", "install", refusal("group", "GID", 1001)),
        ("a user inside adduser.conf's own range", [("quorvel", 450, 450)], [], NARROW_RANGE, "install", None),
        ("a user outside adduser.conf's own range", [("quorvel", 600, 600)], [], NARROW_RANGE, "install",
         refusal("user", "UID", 600, 100, 499)),
        ("an upgrade over a user outside the range", user_1000, [], "", "upgrade 1.0.0",
         refusal("user", "UID", 1000)),
        ("abort-upgrade checks nothing", user_1000, [], "", "abort-upgrade 1.0.0", None),
    ]
    for i, (case, users, groups, conf, action, said) in enumerate(cases):
        root = Root(os.path.join(work, "preinst-%d" % i), scripts, users, groups, conf)
        status, out, err = root.script("preinst", action)
        expected = (0, "", "") if said is None else (1, "", said)
        check((status, out, err) == expected, "%s (%s): %s" % (case, action, "refused" if said else "passes"),
              "status %d, stdout %r, stderr %r" % (status, out, err))


def lifecycle(work, scripts):
    print("== postinst and postrm: the account and the state directory", flush=True)
    root = Root(os.path.join(work, "lifecycle"), scripts)
    status, out, err = root.script("postinst", "configure")
    _, account, _ = root.sh("getent passwd quorvel; getent group quorvel; stat -c '%a %U %G' /var/lib/quorvel")
    fields = account.split("\n")[0].split(":")
    check(status == 0 and len(fields) == 7 and 100 <= int(fields[2]) <= 999 and
          fields[5:] == ["/var/lib/quorvel", "/usr/sbin/nologin"] and
          account.split("\n")[1].startswith("quorvel:x:%s:" % fields[3]) and
          account.split("\n")[2] == "750 quorvel quorvel",
          "configure: a system user and group quorvel without a login shell; /var/lib/quorvel 0750, theirs",
          "status %d, %r, %r" % (status, account, err))
    check(out == NEXT_STEP, "configure without config.json: one line says what comes next", repr(out))
    status, out, err = root.script("preinst", "upgrade", "1.0.0")
    check((status, out, err) == (0, "", ""), "the account it made passes the next upgrade's preinst",
          "status %d, %r" % (status, err))

    # What the administrator made of the directory stays so.
    root.sh("chmod 0700 /var/lib/quorvel && echo '{}' >/var/lib/quorvel/config.json")
    status, out, err = root.script("postinst", "configure", "1.0.0")
    _, kept, _ = root.sh("stat -c '%a' /var/lib/quorvel; cat /var/lib/quorvel/config.json")
    check(status == 0 and kept == "700\n{}\n" and out == "",
          "configure again: the directory's mode and config.json left alone, nothing said",
          "status %d, %r, %r, %r" % (status, kept, out, err))

    status, _, err = root.script("postrm", "remove")
    _, left, _ = root.sh("ls /var/lib/quorvel")
    check(status == 0 and left == "config.json\n", "remove: /var/lib/quorvel kept", "status %d, %r" % (status, err))
    status, _, err = root.script("postrm", "purge")
    gone, _, _ = root.sh("test -e /var/lib/quorvel")
    user, _, _ = root.sh("getent passwd quorvel")
    check(status == 0 and gone != 0 and user == 0, "purge: /var/lib/quorvel gone, the user kept",
          "status %d, %r" % (status, err))


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        print("maintainer_scripts_test: needs root for chroot and the mounts; skipped")
        return 77
    scripts = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="quorvel-maintscripts.") as work:
        preinst(work, scripts)
        lifecycle(work, scripts)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
