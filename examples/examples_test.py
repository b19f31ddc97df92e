#!/usr/bin/env python3
"""Runs the built examples against the Bot API emulator, each with an emulator of its own, and checks
what they answer through the emulator's control interface.

  python3 examples/examples_test.py EXAMPLES_BUILD_DIR EMULATOR
"""
import json
import os
import re
import secrets
import signal
import subprocess
import sys
import tempfile
import urllib.request

TIMEOUT_S = 15
TOKEN = "%d:%s" % (secrets.randbelow(9 * 10**9) + 10**9, secrets.token_urlsafe(27))
USER = {"id": 1001, "is_bot": False, "first_name": "Ann"}


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("   ok: " + what, flush=True)


class Emulator:
    def __init__(self, program, log):
        self.proc = subprocess.Popen([program, "--token", TOKEN], stdout=subprocess.PIPE, stderr=log, text=True)
        self.base = self.proc.stdout.readline().strip()  # http://127.0.0.1:PORT/bot
        if not self.base.startswith("http://"):
            raise Failure("the emulator printed no address")
        self.control = re.sub(r"/bot$", "/control/", self.base)

    def call(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.control + path, data=data, method="GET" if body is None else "POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=TIMEOUT_S + 5) as answer:
            return json.loads(answer.read() or b"null")

    def wait(self, what, path):
        if not self.call(path + "&timeout_ms=%d" % (TIMEOUT_S * 1000))["ok"]:
            raise Failure("timed out waiting for " + what)

    def answered(self, method, count):
        """The `count`th request of `method` once it is answered, as the emulator recorded it."""
        self.wait("%s #%d" % (method, count), "wait?method=%s&count=%d" % (method, count))
        return self.call("requests?method=" + method)[count - 1]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=TIMEOUT_S)


class Example:
    def __init__(self, program, emulator, log):
        env = dict(os.environ, BOT_TOKEN=TOKEN, BOT_API_URL=emulator.base)
        self.proc = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT)

    def stop(self, sig):
        self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("still running %d s after %s" % (TIMEOUT_S, signal.Signals(sig).name))


def teabot(emulator, example):
    emulator.call("message", {"text": "/ask", "chat_id": 1001})
    asked = emulator.answered("sendMessage", 1)
    buttons = json.loads(asked["params"]["reply_markup"])["inline_keyboard"]
    check(asked["params"]["text"] == "Tea?" and
          [[(b["text"], b["callback_data"]) for b in row] for row in buttons] == [[("Yes", "tea_yes"), ("No", "tea_no")]],
          "/ask: \"Tea?\" with the buttons Yes and No")
    message = json.loads(asked["answer"])["result"]
    for count, (data, said) in enumerate([("tea_yes", "On its way"), ("tea_no", "Maybe later")], start=1):
        emulator.call("updates", {"callback_query": {"id": "q%d" % count, "from": USER, "message": message,
                                                     "chat_instance": "1", "data": data}})
        answer = emulator.answered("answerCallbackQuery", count)
        check(answer["params"].get("callback_query_id") == "q%d" % count and answer["params"].get("text") == said and
              json.loads(answer["answer"])["ok"], "the button %s: answered %r" % (data, said))
    status = example.stop(signal.SIGTERM)
    check(status == 0, "SIGTERM: stopped, status %s" % status)


def inlinebot(emulator, example):
    queued = emulator.call("inline_query", {"text": "Tea, please", "from": 1001})
    answer = emulator.answered("answerInlineQuery", 1)
    results = json.loads(answer["params"]["results"])
    check(answer["params"]["inline_query_id"] == queued["query_id"] and
          [(r["title"], r["input_message_content"]["message_text"]) for r in results] ==
          [("Shouted", "TEA, PLEASE"), ("Whispered", "tea, please")] and json.loads(answer["answer"])["ok"],
          "an inline query: the text shouted and whispered, accepted")
    status = example.stop(signal.SIGTERM)
    check(status == 0, "SIGTERM: stopped, status %s" % status)


def echobot(emulator, example):
    update = emulator.call("message", {"text": "Hello, World!", "chat_id": 1001})["update_id"]
    echoed = emulator.answered("sendMessage", 1)
    check(echoed["params"]["text"] == "Hello, World!" and echoed["params"]["chat_id"] == "1001",
          "a message: said back into its chat")
    emulator.wait("the next long poll", "wait_poll?")
    status = example.stop(signal.SIGINT)
    state = emulator.call("state")
    check(status == 0 and state["pending_updates"] == 0 and state["confirmed_offset"] == update + 1,
          "SIGINT during a long poll: status %s, the handled update confirmed" % status)


def replybot(emulator, example):
    queued = emulator.call("message", {"text": "Hello", "chat_id": 1001})
    replied = emulator.answered("sendMessage", 1)
    asked = json.loads(replied["answer"])["result"]
    quoted = json.loads(replied["params"]["reply_parameters"])
    check(replied["params"]["text"] == "You said: Hello" and replied["params"]["chat_id"] == "1001" and
          quoted["message_id"] > 0 and json.loads(replied["params"]["link_preview_options"]) == {"is_disabled": True},
          "a message: replied to, quoting it")
    edited = {"message_id": quoted["message_id"], "date": asked["date"], "edit_date": asked["date"] + 1,
              "chat": {"id": 1001, "type": "private"}, "from": USER, "text": "Hello again"}
    emulator.call("updates", {"edited_message": edited})
    changed = emulator.answered("sendMessage", 2)
    check(changed["params"]["text"] == "Changed to: Hello again", "an edited message: its own typed handler")
    check(queued["update_id"] > 0 and example.stop(signal.SIGTERM) == 0, "SIGTERM: stopped, status 0")


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    built, emulator_program = sys.argv[1:]
    failed = 0
    with tempfile.TemporaryDirectory(prefix="quorvel-examples.") as work:
        for run in (replybot, teabot, inlinebot, echobot):
            print("== " + run.__name__, flush=True)
            log_path = os.path.join(work, run.__name__ + ".log")
            with open(log_path, "w") as log, open(log_path + ".emulator", "w") as emulator_log:
                emulator = Emulator(emulator_program, emulator_log)
                example = None
                try:
                    example = Example(os.path.join(built, run.__name__), emulator, log)
                    emulator.wait("the first long poll", "wait_poll?")
                    run(emulator, example)
                except Failure as e:
                    failed += 1
                    print("FAILED: %s" % e, file=sys.stderr)
                    with open(log_path) as said:
                        sys.stderr.write(said.read().replace(TOKEN, "<token>"))
                finally:
                    if example and example.proc.poll() is None:
                        example.proc.kill()
                        example.proc.wait()
                    emulator.stop()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
