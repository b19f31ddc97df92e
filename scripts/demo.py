#!/usr/bin/env python3
"""Runs the built bot against the Bot API emulator and shows what it answers.

Called by scripts/demo.sh after the build; usable alone once build/ holds both programs.
  python3 scripts/demo.py [--http]     (--http: plain HTTP instead of HTTPS)
"""
import json
import os
import queue
import re
import secrets
import shutil
import signal
import ssl
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOT = os.path.join(ROOT, "build", "quorvel")
EMULATOR = os.path.join(ROOT, "build", "tools", "botapi-emulator", "botapi-emulator")
RUN_DIR = os.path.join(ROOT, "build", "demo-run")
# The bot chroots into its own directory; the emulator's key stays outside it.
BOT_DIR = os.path.join(RUN_DIR, "bot")
CERT_DIR = os.path.join(RUN_DIR, "certs")

QUERIES = ["Hello, World!", "a", "Привет, мир", "Fonts 🎉 fun"]
USER_ID = 1001
CHAT_ID = 1001

START_TIMEOUT_S = 20   # emulator start, first poll
ANSWER_TIMEOUT_S = 10  # each answer
STOP_TIMEOUT_S = 15    # each program's orderly exit

# A fresh token per run, made here so it never needs to be printed.
TOKEN = "%d:%s" % (secrets.randbelow(9 * 10**9) + 10**9, secrets.token_urlsafe(27))

ANSI = re.compile(r"\x1b\[[0-9;]*[A-Za-z]")


class DemoError(Exception):
    pass


def header(title):
    print("\n== " + title, flush=True)


def redact(text):
    return text.replace(TOKEN, "<token>")


def describe_status(code):
    if code is None:
        return "still running"
    if code >= 0:
        return "exit status %d" % code
    name = signal.Signals(-code).name if -code in signal.Signals._value2member_map_ else str(-code)
    note = " (a system call its seccomp filter forbids)" if -code == signal.SIGSYS else ""
    return "killed by %s%s" % (name, note)


class Emulator:
    def __init__(self, https):
        args = [EMULATOR, "--token", TOKEN]
        if https:
            args += ["--https", CERT_DIR]
        self.log_path = os.path.join(RUN_DIR, "emulator.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.log, start_new_session=True)
        lines = queue.Queue()

        def drain():
            for line in self.proc.stdout:
                lines.put(line.decode(errors="replace").strip())
            lines.put(None)

        threading.Thread(target=drain, daemon=True).start()
        try:
            first = lines.get(timeout=START_TIMEOUT_S)
        except queue.Empty:
            first = None
        if not first:
            self.proc.poll()
            raise DemoError("the emulator printed no address (%s); its stderr:\n%s"
                            % (describe_status(self.proc.returncode), tail(self.log_path, 10)))
        self.base = first  # e.g. https://127.0.0.1:PORT/bot
        self.control = re.sub(r"/bot$", "/control/", first)
        self.context = None
        if https:
            self.context = ssl.create_default_context(cafile=os.path.join(CERT_DIR, "ca.pem"))

    def call(self, path, body=None, timeout=ANSWER_TIMEOUT_S + 5):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.control + path, data=data, method="GET" if body is None else "POST",
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout, context=self.context) as resp:
                return json.loads(resp.read())
        except urllib.error.HTTPError as e:
            raise DemoError("control %s: HTTP %d %s" % (path, e.code, e.read().decode(errors="replace")))

    def requests(self, method):
        return self.call("requests?method=" + urllib.parse.quote(method))


def tail(path, n):
    try:
        with open(path, "rb") as f:
            lines = f.read().decode(errors="replace").splitlines()
    except OSError:
        return "(no %s)" % path
    return "\n".join("  " + redact(ANSI.sub("", l)) for l in lines[-n:])


def wait_until(what, check, bot, timeout_s):
    """Polls `check` (which itself blocks briefly on the emulator) until true, failing fast if the bot dies."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if check():
            return
        if bot.poll() is not None:
            raise DemoError("the bot stopped (%s) while waiting for %s" % (describe_status(bot.returncode), what))
    raise DemoError("timed out after %ds waiting for %s" % (timeout_s, what))


def wait_for_method(emu, bot, method, count):
    wait_until("%s #%d" % (method, count),
               lambda: emu.call("wait?method=%s&count=%d&timeout_ms=500" % (method, count))["ok"],
               bot, ANSWER_TIMEOUT_S)


def verdict(answer_text):
    try:
        answer = json.loads(answer_text)
    except ValueError:
        return "answered something that is not JSON: %r" % answer_text[:200]
    if answer.get("ok"):
        return "accepted"
    return "REFUSED: %s %s" % (answer.get("error_code"), answer.get("description"))


def show_inline(emu, bot, text, index):
    queued = emu.call("inline_query", {"text": text, "from": USER_ID})
    wait_for_method(emu, bot, "answerInlineQuery", index)
    matching = [r for r in emu.requests("answerInlineQuery")
                if r["params"].get("inline_query_id") == queued["query_id"]]
    if not matching:
        raise DemoError("no answerInlineQuery for query %s" % queued["query_id"])
    req = matching[-1]
    results = json.loads(req["params"].get("results", "[]"))
    print("\nquery %r from user %d: %d results; emulator: %s" % (text, USER_ID, len(results), verdict(req["answer"])))
    width = max((len(r.get("title", "")) for r in results), default=0)
    for r in results:
        print("  %3s  %-*s  %s" % (r.get("id"), width, r.get("title", ""), r.get("message_text", "")))
    extras = {k: v for k, v in req["params"].items() if k not in ("inline_query_id", "results")}
    if extras:
        print("  other parameters: " + ", ".join("%s=%s" % kv for kv in sorted(extras.items())))


def show_start(emu, bot):
    emu.call("message", {"text": "/start", "chat_id": CHAT_ID})
    wait_for_method(emu, bot, "sendMessage", 1)
    req = emu.requests("sendMessage")[-1]
    params = req["params"]
    print("\n\"/start\" in chat %d; emulator: %s" % (CHAT_ID, verdict(req["answer"])))
    print("  reply to chat %s: %s" % (params.get("chat_id"), params.get("text")))
    markup = json.loads(params.get("reply_markup", "{}") or "{}")
    for row in markup.get("inline_keyboard", []):
        for button in row:
            action = ", ".join("%s=%s" % (k, json.dumps(v, ensure_ascii=False))
                               for k, v in button.items() if k != "text")
            print("  button: [%s]  (%s)" % (button.get("text"), action))


def stop(proc, name, sig=signal.SIGINT):
    """Orderly stop; returns the exit status, or None if it had to be killed."""
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(timeout=STOP_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            print("%s did not stop within %ds after %s; killing it" % (name, STOP_TIMEOUT_S, sig.name))
            proc.kill()
            proc.wait()
            return None
    return proc.returncode


def main():
    https = "--http" not in sys.argv[1:]
    for program in (BOT, EMULATOR):
        if not os.access(program, os.X_OK):
            raise DemoError("%s is missing: run bash scripts/demo.sh, which builds it" % program)

    shutil.rmtree(RUN_DIR, ignore_errors=True)
    os.makedirs(BOT_DIR)
    children = []

    # Any exit, SIGTERM and SIGHUP included, goes through the finally below.
    def terminate(signum, _frame):
        print("\n%s received; stopping the background programs" % signal.Signals(signum).name, file=sys.stderr)
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, terminate)
    signal.signal(signal.SIGHUP, terminate)
    try:
        header("3. Bot API emulator (loopback, %s)" % ("HTTPS with a fresh test CA" if https else "HTTP"))
        emu = Emulator(https)
        children.append(emu.proc)
        print("listening at %s<token>/   (control interface: %s)" % (emu.base, emu.control))
        if https:
            print("certificates in %s" % os.path.relpath(CERT_DIR, ROOT))

        header("4. The bot, confined, in %s" % os.path.relpath(BOT_DIR, ROOT))
        telegram = {"apikey": TOKEN, "baseurl": emu.base}
        if https:
            shutil.copy(os.path.join(CERT_DIR, "ca.pem"), os.path.join(BOT_DIR, "ca.pem"))
            telegram["cafile"] = "ca.pem"
        # The token's file is its owner's alone, or the bot warns of it.
        config_path = os.path.join(BOT_DIR, "config.json")
        with open(os.open(config_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            os.fchmod(f.fileno(), 0o600)  # one a run before made with another mode
            json.dump({"telegram": telegram}, f, indent=2)
        console_path = os.path.join(BOT_DIR, "console.txt")
        with open(console_path, "wb") as console:
            bot = subprocess.Popen([BOT], cwd=BOT_DIR, stdout=console, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        children.append(bot)
        print("config.json: baseurl %s%s; console output: %s"
              % (emu.base, ", cafile ca.pem" if https else "", os.path.relpath(console_path, ROOT)))
        wait_until("the bot to poll", lambda: emu.call("wait_poll?timeout_ms=500")["ok"], bot, START_TIMEOUT_S)
        print("pid %d checked its token (getMe: %s) and is polling getUpdates"
              % (bot.pid, verdict(emu.requests("getMe")[-1]["answer"])))

        header("5. Inline queries (result number, font, rendering)")
        for i, text in enumerate(QUERIES, 1):
            show_inline(emu, bot, text, i)

        header("6. The /start command")
        show_start(emu, bot)

        header("7. Stopping the bot with SIGINT")
        code = stop(bot, "the bot")
        print("the bot: %s" % describe_status(bot.returncode if code is None else code))
        print("last lines of its console output:")
        print(tail(console_path, 6))
        emu_code = stop(emu.proc, "the emulator")
        print("emulator stopped: %s" % describe_status(emu.proc.returncode if emu_code is None else emu_code))
        if code != 0:
            raise DemoError("the bot did not exit cleanly")
        print("\ndemo done; files of this run are in %s" % os.path.relpath(RUN_DIR, ROOT))
        return 0
    except DemoError as e:
        print("\nDEMO FAILED: %s" % redact(str(e)), file=sys.stderr)
        for proc in children[1:]:
            print("the bot: %s; its console output ends:" % describe_status(proc.poll()), file=sys.stderr)
            print(tail(os.path.join(BOT_DIR, "console.txt"), 15), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("\ninterrupted; stopping the background programs", file=sys.stderr)
        return 130
    finally:
        for proc in reversed(children):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


if __name__ == "__main__":
    sys.exit(main())
