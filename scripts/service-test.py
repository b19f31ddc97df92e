#!/usr/bin/env python3
"""Installs the Debian package into a throw-away Debian 12 container under a real systemd and runs
the bot as a service against the Bot API emulator on this machine.

  python3 scripts/service-test.py [DEB]     (run as root; DEB defaults to what scripts/package.sh builds)

The container's root comes from debootstrap (minbase with systemd and dbus), made once and kept in
QUORVEL_ROOT_CACHE (default /var/cache/quorvel-service-test); every run boots a fresh copy of it.
The container shares this machine's network, so the bot reaches the emulator on loopback, by a
host name that the container's /etc/hosts gives.
"""
import json
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EMULATOR = os.path.join(REPO, "build", "tools", "botapi-emulator", "botapi-emulator")
CACHE = os.environ.get("QUORVEL_ROOT_CACHE", "/var/cache/quorvel-service-test")
BASE_ROOT = os.path.join(CACHE, "bookworm")
# What the package depends on, so that installing it needs no package lists; logrotate to check its file.
BASE_PACKAGES = "systemd,dbus,adduser,logrotate,libcurl4,libseccomp2,libssl3,ca-certificates"

EMULATOR_HOST = "botapi.test"
TIMEOUT_S = 30
# A boot on a machine busy with other work can take longer than any step.
BOOT_TIMEOUT_S = 120
TOKEN = "%d:%s" % (secrets.randbelow(9 * 10**9) + 10**9, secrets.token_urlsafe(27))
ESC = "\x1b"
INSTALL = "DEBIAN_FRONTEND=noninteractive apt-get install -y -q /var/tmp/quorvel.deb"
WANTS_LINK = "/etc/systemd/system/multi-user.target.wants/quorvel.service"
CONFIG = "/var/lib/quorvel/config.json"
LOG = "/var/lib/quorvel/log.txt"
LOAD_ANSWERS = 2000
LOAD_RATE = 300  # a second
WATCHDOG_S = 3
DROP_IN = "/etc/systemd/system/quorvel.service.d"


class Failure(Exception):
    pass


def step(text):
    print("== " + text, flush=True)


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("   ok: " + what, flush=True)


def run(args, **kwargs):
    return subprocess.run(args, check=True, text=True, **kwargs)


def wait_until(what, probe, timeout_s=TIMEOUT_S):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("timed out after %ds waiting for %s" % (timeout_s, what))


def ensure_tools():
    missing = [p for p in ("debootstrap", "systemd-container")
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                 text=True).stdout != "install ok installed"]
    if missing:
        run(["apt-get", "update", "-qq"])
        run(["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing,
            env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def base_root():
    marker = os.path.join(BASE_ROOT, ".complete")
    if not os.path.exists(marker):
        step("debootstrap of the container's root into " + BASE_ROOT)
        shutil.rmtree(BASE_ROOT, ignore_errors=True)
        os.makedirs(CACHE, exist_ok=True)
        run(["debootstrap", "--variant=minbase", "--include=" + BASE_PACKAGES, "bookworm", BASE_ROOT,
             "http://deb.debian.org/debian"], stdout=subprocess.DEVNULL)
        open(marker, "w").close()
    return BASE_ROOT


class Emulator:
    def __init__(self, log_path):
        if not os.access(EMULATOR, os.X_OK):
            run(["cmake", "-S", REPO, "-B", os.path.join(REPO, "build")], stdout=subprocess.DEVNULL)
            run(["cmake", "--build", os.path.join(REPO, "build"), "--target", "botapi-emulator", "-j8"],
                stdout=subprocess.DEVNULL)
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen([EMULATOR, "--token", TOKEN], stdout=subprocess.PIPE, stderr=self.log,
                                     text=True)
        self.base = self.proc.stdout.readline().strip()  # http://127.0.0.1:PORT/bot
        if not self.base.startswith("http://"):
            raise Failure("the emulator printed no address")
        self.control = re.sub(r"/bot$", "/control/", self.base)

    def call(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.control + path, data=data, method="GET" if body is None else "POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=TIMEOUT_S) as answer:
            return json.loads(answer.read() or b"null")

    def requests(self, method):
        return self.call("requests?method=" + urllib.parse.quote(method))

    def count(self, method):
        return self.call("wait?method=%s&count=0&timeout_ms=0" % method)["count"]

    def wait_for(self, method, count):
        wait_until("%s #%d" % (method, count),
                   lambda: self.call("wait?method=%s&count=%d&timeout_ms=500" % (method, count))["ok"])

    def wait_poll(self):
        wait_until("a long poll", lambda: self.call("wait_poll?timeout_ms=500")["ok"])

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=TIMEOUT_S)


class Container:
    def __init__(self, root, log_path):
        self.root = root
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen(["systemd-nspawn", "--register=no", "--keep-unit", "-q", "-D", root, "-b"],
                                     stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        try:
            self.pid = wait_until("the container's init", self.init_pid)
            state = wait_until("the container's boot", self.boot_state, timeout_s=BOOT_TIMEOUT_S)
            check(state in ("running", "degraded"), "the container booted (%s)" % state)
        except Failure:
            self.poweroff()  # the caller has no container to power off, and removes its root
            raise

    def boot_state(self):
        # "offline": its init runs, but the service manager does not answer yet.
        state = self.sh("systemctl is-system-running --wait", check=False).stdout.strip()
        return None if state in ("", "offline") else state

    def init_pid(self):
        if self.proc.poll() is not None:
            raise Failure("systemd-nspawn ended with status %d" % self.proc.returncode)
        children = subprocess.run(["pgrep", "-P", str(self.proc.pid)], capture_output=True, text=True).stdout.split()
        return int(children[0]) if children else None

    def sh(self, command, check=True):
        """Runs a shell command inside the container, in all its namespaces."""
        result = subprocess.run(["nsenter", "-t", str(self.pid), "-a", "sh", "-c", command],
                                capture_output=True, text=True)
        if check and result.returncode != 0:
            raise Failure("in the container, %r: status %d\n%s%s" % (command, result.returncode, result.stdout,
                                                                       result.stderr))
        return result

    def show(self, prop):
        return self.sh("systemctl show -P %s quorvel.service" % prop).stdout.strip()

    def poweroff(self):
        if self.proc.poll() is None:
            self.proc.terminate()  # nspawn asks the container's systemd to power off
            try:
                self.proc.wait(timeout=TIMEOUT_S)
            except subprocess.TimeoutExpired:
                # Its init ends every process of the container with it; nspawn's own end would not.
                if getattr(self, "pid", None):
                    os.kill(self.pid, signal.SIGKILL)
                self.proc.kill()
                self.proc.wait()


def check_inline(emulator, container, text):
    """One inline query through the emulator: the bot's answer must be what quorvel-preview prints."""
    count = emulator.count("answerInlineQuery") + 1
    queued = emulator.call("inline_query", {"text": text, "from": 1001})
    emulator.wait_for("answerInlineQuery", count)
    answer = [r for r in emulator.requests("answerInlineQuery")
              if r["params"].get("inline_query_id") == queued["query_id"]][-1]
    results = json.loads(answer["params"]["results"])
    preview = container.sh("quorvel-preview -- '%s'" % text.replace("'", "'\\''")).stdout.splitlines()
    check(len(results) == len(preview), "%r: %d results, as many as quorvel-preview prints" % (text, len(results)))
    for result, line in zip(results, preview):
        if not (line.split()[0] == str(result["id"]) and (" %s " % result["title"]) in line and
                line.endswith("  " + result["message_text"])):
            raise Failure("%r: result %s differs from quorvel-preview's line %r" % (text, result, line))
    check(json.loads(answer["answer"]).get("ok") is True, "%r: same as quorvel-preview, accepted" % text)


def show_lines(text, last=None):
    lines = text.splitlines()
    print("\n".join("   | " + line for line in (lines[-last:] if last else lines)))


def write_config(container, root, extra=None, mode="0600"):
    config = {"telegram": {"apikey": TOKEN, "baseurl": container.emulator_base}}
    config.update(extra or {})
    with open(os.path.join(root, "var", "tmp", "config.json"), "w") as f:
        json.dump(config, f)
    container.sh("install -o quorvel -g quorvel -m %s /var/tmp/config.json %s && rm /var/tmp/config.json"
                 % (mode, CONFIG))


def bot_journal(container, pid):
    """The lines that the bot's process `pid` wrote to the journal, as (priority, text)."""
    out = container.sh("journalctl --no-pager -o json _SYSTEMD_UNIT=quorvel.service _PID=%s" % pid).stdout
    entries = [json.loads(line) for line in out.splitlines() if line.strip()]
    return [(int(e["PRIORITY"]), e["MESSAGE"]) for e in entries if isinstance(e.get("MESSAGE"), str)]


def message_of(line):
    """A log line without the timestamp and level in brackets before it."""
    return re.sub(r"^(\[[^\]]*\])+\s*", "", line)


def journald_suppressed(container):
    return [line for line in container.sh("journalctl --no-pager -o cat -t systemd-journald").stdout.splitlines()
            if "Suppressed" in line]


def send_inline_queries(emulator, count, per_second):
    """`count` inline queries, evenly spread at `per_second`; returns their query ids."""
    ids = []
    start = time.monotonic()
    for i in range(count):
        pause = start + i / per_second - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        ids.append(emulator.call("inline_query", {"text": "load %d" % i, "from": 1001})["query_id"])
    return ids, time.monotonic() - start


def existing_account(container):
    step("an account named quorvel that is not a system account: refused before anything is unpacked")
    for make, remove in [("useradd --no-create-home --shell /bin/bash quorvel", "userdel quorvel"),
                         ("groupadd quorvel", "groupdel quorvel")]:
        container.sh(make)
        refused = container.sh(INSTALL + " 2>&1", check=False)
        show_lines("\n".join(line for line in refused.stdout.splitlines() if line.startswith("quorvel: ")))
        check(refused.returncode != 0 and "nothing was installed" in refused.stdout and
              container.sh("dpkg-query -W -f='${db:Status-Status}' quorvel 2>/dev/null",
                           check=False).stdout in ("", "not-installed") and
              container.sh("dpkg --audit").stdout.strip() == "" and
              container.sh("test -e /usr/bin/quorvel", check=False).returncode != 0,
              "%s: the installation fails with a clear message, nothing installed or half-configured" % make)
        container.sh(remove)


def install(container):
    step("install")
    installed = container.sh(INSTALL)
    check("quorvel: the service starts once /var/lib/quorvel/config.json holds the bot's token; see"
          " /usr/share/doc/quorvel/README.Debian" in installed.stdout, "the installation says what comes next")
    docs = "/usr/share/doc/quorvel/"
    check(container.sh("cat %scopyright" % docs).stdout == open(os.path.join(REPO, "packaging", "debian",
                                                                             "copyright")).read() and
          "--check" in container.sh("cat %sREADME.Debian" % docs).stdout,
          "the package holds the copyright file (MIT) and README.Debian")
    check(container.show("MemoryMax") == str(256 * 2**20), "the unit bounds the bot's memory: MemoryMax=256M")
    check(container.sh("id -u quorvel").stdout.strip().isdigit() and
          int(container.sh("id -u quorvel").stdout) < 1000, "system user quorvel")
    check(container.sh("stat -c '%a %U %G' /var/lib/quorvel").stdout.strip() == "750 quorvel quorvel",
          "/var/lib/quorvel is 0750, quorvel's")
    verify = container.sh("systemd-analyze verify quorvel.service 2>&1", check=False)
    check(verify.returncode == 0 and verify.stdout.strip() == "",
          "systemd-analyze verify is clean" + (": " + verify.stdout if verify.stdout.strip() else ""))
    security = container.sh("systemd-analyze security --offline=true quorvel.service 2>&1").stdout
    exposure = float(re.search(r"Overall exposure level for quorvel.service: ([0-9.]+)", security).group(1))
    check(exposure <= 2.5, "systemd-analyze security --offline=true: exposure %.1f" % exposure)
    rotate = container.sh("logrotate -d /etc/logrotate.d/quorvel 2>&1")
    check("error" not in rotate.stdout.lower(), "logrotate -d /etc/logrotate.d/quorvel finds no error")
    container.sh("systemctl start quorvel.service")
    show_lines(container.sh("systemctl status --no-pager quorvel.service", check=False).stdout.split("\n\n")[0])
    check(container.show("ActiveState") == "inactive" and container.show("ConditionResult") == "no",
          "without config.json the service does not start")
    check(container.sh("systemctl is-enabled quorvel.service", check=False).stdout.strip() == "enabled",
          "the installation enabled the unit")


def check_command(emulator, container):
    step("quorvel --check and the other arguments, as root in /var/lib/quorvel")
    bot_id = TOKEN.split(":")[0]
    # (arguments, fault on getMe before, status, what stdout holds)
    cases = [("--check", None, 0, ["quorvel_test_bot", bot_id, EMULATOR_HOST]),
             ("--check", ("refusal", {"method": "getMe", "error_code": 401, "description": "Unauthorized"}), 1, []),
             ("--check", ("fault", {"method": "getMe", "status": 502, "body": "Bad Gateway",
                                    "content_type": "text/plain"}), 75, []),
             ("--version", None, 0, ["1.0.0"]),
             ("--help", None, 0, ["--check", "--version"])]
    for args, fault, status, said in cases:
        if fault:
            emulator.call(*fault)
        result = container.sh("cd /var/lib/quorvel && quorvel %s" % args, check=False)
        emulator.call("clear_faults", {})
        if fault is None and args == "--check":
            show_lines(result.stdout)
        output = result.stdout + result.stderr
        check(result.returncode == status and all(s in result.stdout for s in said) and TOKEN not in output and
              TOKEN.split(":")[1] not in output,
              "quorvel %s%s: status %d%s, no token" % (args, " after a %s of getMe" % fault[0] if fault else "",
                                                      status, (", it names " + ", ".join(said)) if said else ""))
    wrong = container.sh("cd /var/lib/quorvel && quorvel --frobnicate", check=False)
    check(wrong.returncode == 2 and wrong.stdout == "" and "--check" in wrong.stderr,
          "quorvel --frobnicate: usage on stderr, status 2")
    strays = container.sh("find /var/lib/quorvel ! -user quorvel").stdout.strip()
    check(strays == "", "run as root, it leaves nothing in /var/lib/quorvel that the bot could not use" +
          (": " + strays if strays else ""))


def check_as_the_service(container, root):
    step("quorvel --check as root reads as quorvel and knows what the unit hides; systemctl start agrees")
    ca = "/etc/ssl/certs/ca-certificates.crt"
    # (what is changed, the check's status, what its stderr holds)
    cases = [("config.json root's, mode 0600", "chown root:root " + CONFIG, 1,
              "can't be read by quorvel, whom the bot runs as (Permission denied; it is root's, mode 0600: chown"
              " quorvel config.json)"),
             ("a cafile under /tmp", "mkdir -p /tmp/ca && cp %s /tmp/ca/ca.pem" % ca, 0,
              "telegram.cafile /tmp/ca/ca.pem is under /tmp, where the service has a directory of its own"
              " (PrivateTmp=yes)"),
             ("a cafile under /root", "mkdir -p /root/ca && cp %s /root/ca/ca.pem" % ca, 1,
              "telegram.cafile /root/ca/ca.pem is under /root, which the service can't enter (ProtectHome=yes)")]
    for case, change, status, said in cases:
        cafile = re.search(r"(/\w+/ca/ca.pem)", change)
        telegram = {"apikey": TOKEN, "baseurl": container.emulator_base}
        if cafile:
            telegram["cafile"] = cafile.group(1)
        write_config(container, root, {"telegram": telegram})
        container.sh(change)
        checked = container.sh("cd /var/lib/quorvel && quorvel --check", check=False)
        show_lines(checked.stderr)
        check(checked.returncode == status and said in checked.stderr, "%s: --check %s, status %d" %
              (case, "refuses it" if status else "warns", status))
        started = container.sh("systemctl start quorvel.service", check=False)
        check(started.returncode != 0 and container.show("ExecMainStatus") == "1",
              "%s: systemctl start fails too, status 1" % case)
        container.sh("systemctl reset-failed quorvel.service; rm -rf /tmp/ca /root/ca")
    write_config(container, root)


def start(emulator, container):
    step("systemctl start quorvel: ready only once the token is verified")
    emulator.call("hold", {"method": "getMe"})
    received = emulator.count("getMe")
    container.sh("systemctl start --no-block quorvel.service")
    wait_until("the bot's getMe", lambda: emulator.call("wait_received?method=getMe&count=%d&timeout_ms=500"
                                                        % (received + 1))["ok"])
    state = container.show("ActiveState")
    check(state == "activating", "while getMe is unanswered the service is %s, not yet started" % state)
    emulator.call("release", {"method": "getMe"})
    wait_until("the service started", lambda: container.show("ActiveState") == "active")
    emulator.wait_poll()
    check(True, "once getMe is answered, the service is active and polls the emulator")


def answers(emulator, container):
    step("inline queries, /start, and what systemctl status says")
    pid = container.show("MainPID")
    sent_before = emulator.count("answerInlineQuery")
    for text in ["a", "Hello, World!", "Привет 🎉"]:
        check_inline(emulator, container, text)
    emulator.call("message", {"text": "/start", "chat_id": 1001})
    emulator.wait_for("sendMessage", 1)
    sent = emulator.requests("sendMessage")[-1]["params"]
    markup = json.loads(sent.get("reply_markup", "{}"))
    check(sent.get("text") == "This bot is inline only." and
          markup["inline_keyboard"][0][0]["text"] == "Open in Chat", "/start: the inline-only note and its button")
    answered = emulator.count("answerInlineQuery") - sent_before
    text = wait_until("a STATUS= with %d answers sent" % answered,
                      lambda: (lambda t: t if re.search(r"\b%d answers? sent\b" % answered, t) else None)(
                          container.show("StatusText")))
    status = container.sh("systemctl status --no-pager quorvel.service", check=False).stdout
    show_lines(status.split("\n\n")[0])
    check("active (running)" in status and 'Status: "%s"' % text in status and TOKEN not in status and
          container.show("MainPID") == pid,
          "systemctl status: active (running), the bot's own status line, no token")


def reinstall(emulator, container):
    step("reinstall over a running bot with a config.json in place")
    before = container.sh("sha256sum " + CONFIG).stdout
    pid = container.show("MainPID")
    container.sh("DEBIAN_FRONTEND=noninteractive dpkg -i /var/tmp/quorvel.deb")
    check(container.sh("sha256sum " + CONFIG).stdout == before, "config.json kept as it was")
    check(container.show("MainPID") not in (pid, "0"), "the running bot was restarted on the new files")
    check_inline(emulator, container, "again")

    step("apt-get remove, then install again")
    container.sh("DEBIAN_FRONTEND=noninteractive apt-get remove -y -q quorvel")
    check(container.sh("test -e /usr/bin/quorvel", check=False).returncode != 0 and
          container.show("ActiveState") == "inactive" and container.sh("sha256sum " + CONFIG).stdout == before,
          "removed: the bot stopped, its files gone, config.json kept")
    container.sh(INSTALL)
    check(container.show("ActiveState") == "active", "installed again: the service runs again")
    emulator.wait_poll()
    check_inline(emulator, container, "reinstalled")


def journal_priorities(emulator, container, root):
    step("the journal: each line at its level's priority; journalctl -p warning shows exactly the warnings")
    # A warning at the start (config.json readable by others), one for an update the bot does not
    # handle, an error for a failed poll, a note when polling works again, answers at debug level.
    write_config(container, root, mode="0644")
    log_size = int(container.sh("stat -c %s " + LOG).stdout)
    container.sh("systemctl restart quorvel.service")
    pid = container.show("MainPID")
    emulator.wait_poll()
    # The poll held now returns the update; the next one fails; the one after that brings the query.
    emulator.call("fault", {"method": "getUpdates", "status": 502, "body": "Bad Gateway",
                            "content_type": "text/plain", "times": 1})
    emulator.call("updates", {"kind_from_the_future": {}})
    wait_until("the failed poll", lambda: any("polling failed" in text for _, text in bot_journal(container, pid)))
    check_inline(emulator, container, "journal")
    wait_until("the note that polling works again",
               lambda: any("works again" in text for _, text in bot_journal(container, pid)))
    lines = bot_journal(container, pid)
    show_lines("\n".join("<%d> %s" % line for line in lines), last=8)
    # The journal records each line's time and priority itself: the bot's lines there are text alone.
    stamped = [text for _, text in lines if re.match(r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]", text)]
    check(lines and not stamped, "%d lines, none with a time or a level of its own" % len(lines) +
          ("; not: %r" % stamped[:3] if stamped else ""))
    # log.txt keeps the level of each warning and error: the journal has the same text at its priority.
    levels = {"FATAL": 2, "ERROR": 3, "WARN": 4, "NOTE": 5, "INFO": 6, "DEBUG": 7, "TRACE": 7}
    logged = container.sh("tail -c +%d %s" % (log_size + 1, LOG)).stdout.splitlines()
    expected = [(levels[re.match(r"\[[^\]]*\]\[(\w+)", l).group(1)], message_of(l)) for l in logged]
    started = [(6, text) for _, text in lines if text.startswith(("Hello, World!", "quorvel 1.0.0: "))]
    expected += started
    wrong = [e for e in expected if e not in lines]
    check(len(logged) >= 3 and len(started) == 2 and not wrong, "each at its level's priority: the %d lines of log.txt, the start's INFO"
          " lines" % len(logged) + ("; not: %r" % wrong[:3] if wrong else ""))
    check(not any(p == 7 for p, _ in lines), "no debug lines in the journal by default")
    warnings = container.sh("journalctl --no-pager -o cat -p warning _SYSTEMD_UNIT=quorvel.service _PID=%s"
                            % pid).stdout.splitlines()
    check(warnings == [message_of(l) for l in logged],
          "journalctl -p warning: the %d lines of log.txt, the warnings and errors, and nothing else"
          % len(warnings))
    write_config(container, root)


def load(emulator, container, root):
    for level, extra in [("info", None), ("debug", {"log": {"level": "debug"}})]:
        step("2000 answers at 300 a second, log.level %s%s" % (level, "" if extra else " (the default)"))
        write_config(container, root, extra)
        container.sh("systemctl restart quorvel.service")
        pid = container.show("MainPID")
        emulator.wait_poll()
        before = emulator.count("answerInlineQuery")
        ids, took = send_inline_queries(emulator, LOAD_ANSWERS, LOAD_RATE)
        wait_until("%d answers" % LOAD_ANSWERS, lambda: emulator.count("answerInlineQuery") >= before + LOAD_ANSWERS,
                   timeout_s=LOAD_ANSWERS / LOAD_RATE + TIMEOUT_S)
        check(True, "%d queries in %.1f s, every one answered" % (LOAD_ANSWERS, took))
        lines = bot_journal(container, pid)
        suppressed = journald_suppressed(container)
        check(not suppressed, "journald suppressed no line: %d lines from the bot" % len(lines) +
              (": " + suppressed[0] if suppressed else ""))
        if extra:
            logged = set(re.findall(r"\d+", "\n".join(t for p, t in lines if p == 7)))
            check(logged >= set(ids), "every answer's debug line is in the journal (%d of %d)"
                  % (len(logged & set(ids)), len(ids)))
        else:
            check(len(lines) < LOAD_ANSWERS / 10, "no line per answer")
    write_config(container, root)
    container.sh("systemctl restart quorvel.service")
    emulator.wait_poll()


def short_watchdog(container):
    step("the unit's watchdog, shortened for the test")
    every = container.show("WatchdogUSec")
    check(every not in ("", "0", "infinity"), "the unit has a watchdog: WatchdogSec=" + every)
    # A short interval, so that the test need not wait a minute; the steps that follow run under it.
    container.sh("mkdir -p %s && printf '[Service]\\nWatchdogSec=%ds\\n' >%s/watchdog.conf && systemctl daemon-reload"
                 " && systemctl restart quorvel.service" % (DROP_IN, WATCHDOG_S, DROP_IN))
    return int(container.show("NRestarts"))


def watchdog(emulator, container, restarts):
    step("a bot that stops looping (SIGSTOP): killed by the watchdog and started again")
    check(int(container.show("NRestarts")) == restarts,
          "no watchdog kill while the bot looped, under load as well (WatchdogSec=%ds)" % WATCHDOG_S)
    emulator.wait_poll()
    pid = container.show("MainPID")
    fed = container.show("WatchdogTimestampMonotonic")
    wait_until("a WATCHDOG=1", lambda: container.show("WatchdogTimestampMonotonic") != fed)
    check(container.show("MainPID") == pid, "the looping bot feeds the watchdog")
    container.sh("kill -STOP %s" % pid)
    wait_until("the restart", lambda: container.show("MainPID") not in (pid, "0") and
               container.show("ActiveState") == "active", timeout_s=WATCHDOG_S + 10 + TIMEOUT_S)
    said = container.sh("journalctl --no-pager -o cat -u quorvel.service | grep -i watchdog").stdout
    show_lines(said)
    check("Watchdog timeout" in said and int(container.show("NRestarts")) == restarts + 1,
          "the watchdog killed it; systemd started it again")
    emulator.wait_poll()
    check_inline(emulator, container, "watched")
    container.sh("rm -r %s && systemctl daemon-reload" % DROP_IN)

def stop_and_restarts(emulator, container):
    step("systemctl stop")
    container.sh("systemctl stop quorvel.service")
    check(container.show("ExecMainStatus") == "0" and container.show("Result") == "success",
          "a clean stop: status 0")
    journal = container.sh("journalctl -u quorvel.service --no-pager -o cat").stdout
    show_lines(journal, last=8)
    check(ESC not in journal, "the journal holds no colour sequences")
    check("Hello, World! pid:" in journal and "quorvel 1.0.0: the Bot API accepts the token of @quorvel_test_bot"
          in journal and "signalHandler triggered" in journal and TOKEN not in journal,
          "the journal shows the start, the version and the bot's name, and the stop, no token")

    step("a refused token: systemctl start fails, status 1, no restart")
    emulator.call("refusal", {"method": "getMe", "error_code": 401, "description": "Unauthorized", "times": -1})
    started = container.sh("systemctl start quorvel.service", check=False)
    # "failed", not "activating" (auto-restart): no restart is coming.
    check(started.returncode != 0 and container.show("ActiveState") == "failed" and
          container.show("ExecMainStatus") == "1",
          "systemctl start failed at once; status 1 leaves the service failed, not restarted")
    emulator.call("clear_faults", {})

    step("the Bot API unreachable at start: systemctl start fails, status 75, restarted")
    emulator.call("fault", {"method": "getMe", "status": 502, "body": "Bad Gateway",
                            "content_type": "text/plain", "times": 1})
    container.sh("systemctl reset-failed quorvel.service")
    started = container.sh("systemctl start quorvel.service", check=False)
    check(started.returncode != 0 and container.show("ExecMainStatus") == "75", "systemctl start failed: status 75")
    wait_until("the restart", lambda: container.show("ActiveState") == "active", timeout_s=TIMEOUT_S + 15)
    check(int(container.show("NRestarts")) >= 1, "systemd started it again after RestartSec")
    check_inline(emulator, container, "back")


def logrotate(emulator, container):
    step("logrotate under the running bot")
    check(container.sh("stat -c %s " + LOG).stdout.strip() != "0", "log.txt holds the lines above")
    container.sh("logrotate -f /etc/logrotate.d/quorvel")
    check(container.sh("stat -c %s " + LOG).stdout.strip() == "0" and
          "FATAL" in container.sh("zcat %s.1.gz" % LOG).stdout, "log.txt copied to log.txt.1.gz and truncated")
    # The next poll fails, and the bot logs it into the truncated file.
    emulator.call("fault", {"method": "getUpdates", "status": 502, "body": "Bad Gateway",
                            "content_type": "text/plain", "times": 1})
    check_inline(emulator, container, "rotated")
    written = wait_until("a line in log.txt", lambda: container.sh("cat " + LOG).stdout)
    check(written.startswith("[") and "\0" not in written and "polling failed" in written,
          "the bot's next line starts at offset 0, no hole: " + written.strip().splitlines()[0])
    container.sh("systemctl stop quorvel.service")


def purge(container):
    step("purge")
    check(container.sh("test -L " + WANTS_LINK, check=False).returncode == 0, "enabled: " + WANTS_LINK)
    container.sh("DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quorvel")
    gone = container.sh("ls -d /var/lib/quorvel /lib/systemd/system/quorvel.service /etc/logrotate.d/quorvel"
                        " %s 2>/dev/null; test -L %s && echo %s" % (WANTS_LINK, WANTS_LINK, WANTS_LINK),
                        check=False).stdout.strip()
    check(gone == "", "apt-get purge removes the state directory, the unit, the logrotate file and the"
                      " unit's link" + (": left " + gone if gone else ""))


def main():
    deb = sys.argv[1] if len(sys.argv) > 1 else None
    started = time.monotonic()
    ensure_tools()
    if deb is None:
        step("bash scripts/package.sh")
        built = subprocess.run(["bash", os.path.join(REPO, "scripts", "package.sh")], capture_output=True, text=True)
        if built.returncode != 0:
            print(built.stderr[-4000:], file=sys.stderr)
            print("service-test: scripts/package.sh failed with status %d" % built.returncode, file=sys.stderr)
            return 1
        deb = built.stdout.splitlines()[-1]
    print("   package: " + deb)
    base = base_root()

    work = tempfile.mkdtemp(prefix="quorvel-service-test.")
    root = os.path.join(work, "root")
    emulator = container = None
    try:
        step("a fresh container root (%s)" % root)
        run(["cp", "-a", base, root])
        # A name for the emulator, so that the bot resolves a host under the unit's restrictions.
        with open(os.path.join(root, "etc", "hosts"), "w") as f:
            f.write("127.0.0.1 localhost %s\n::1 localhost\n" % EMULATOR_HOST)
        shutil.copy(deb, os.path.join(root, "var", "tmp", "quorvel.deb"))
        emulator = Emulator(os.path.join(work, "emulator.log"))
        step("boot")
        container = Container(root, os.path.join(work, "container.log"))
        container.emulator_base = emulator.base.replace("127.0.0.1", EMULATOR_HOST)

        existing_account(container)
        install(container)
        write_config(container, root)
        check_command(emulator, container)
        check_as_the_service(container, root)
        start(emulator, container)
        answers(emulator, container)
        reinstall(emulator, container)
        restarts = short_watchdog(container)
        journal_priorities(emulator, container, root)
        load(emulator, container, root)
        watchdog(emulator, container, restarts)
        stop_and_restarts(emulator, container)
        logrotate(emulator, container)
        purge(container)

        print("service-test: passed in %.0f s" % (time.monotonic() - started))
    except Failure as e:
        print("service-test: FAILED: %s" % e, file=sys.stderr)
        if container is not None:
            print(container.sh("journalctl -u quorvel.service --no-pager | tail -20", check=False).stdout,
                  file=sys.stderr)
        return 1
    finally:
        if container is not None:
            container.poweroff()
        if emulator is not None:
            emulator.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
