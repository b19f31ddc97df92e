// The botapi-emulator program: its first line, its /control/ interface and its exit on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "http_client.h"

extern char** environ;

namespace emutest {
namespace {

using nlohmann::json;

// The running program; killed and reaped when it goes out of scope.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    out_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    args.insert(args.begin(), EMULATOR_BINARY);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, EMULATOR_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) throw std::runtime_error("pidfd_open failed");
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);  // SIGKILL cannot be ignored: the wait ends
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    ::close(out_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The first line of standard output; "" when none came within the time-out.
  std::string firstLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[256];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      line.append(buf, static_cast<size_t>(n));
    }
    return line.substr(0, line.find('\n'));
  }

  // Sends the signal (0: none) and returns the exit status: -1 when it did not exit normally, -2 when it
  // had not exited within the time-out (it is killed when the Program goes).
  int stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (signal != 0) ::kill(pid_, signal);
    pollfd exited{pidfd_, POLLIN, 0};
    if (::poll(&exited, 1, static_cast<int>(timeout.count())) != 1) return -2;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;  // readable once the program has exited
  int out_ = -1;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = program.firstLine();
    ASSERT_TRUE(std::regex_match(base, std::regex(R"(http://127\.0\.0\.1:\d+/bot)"))) << base;
    root = base.substr(0, base.size() - 4);
  }
  std::string bot(const std::string& method) const { return base + "123456:TEST-token_abc/" + method; }
  json control(const std::string& path, const json& body) {
    return client.post(root + "/control/" + path, body.dump(), "application/json").json();
  }
  json control(const std::string& path) { return client.get(root + "/control/" + path).json(); }

  Program program{{}};
  std::string base, root;
  Client client;
};

// Catches control requests that do not reach the emulator's state, or that are recorded as Bot API calls.
TEST_F(ProgramTest, QueuesUpdatesAndReportsRequests) {
  json q = control("inline_query", {{"text", "hello"}, {"from", 1002}});
  ASSERT_TRUE(q["query_id"].is_string()) << q;
  EXPECT_EQ(q["update_id"], 1);
  EXPECT_EQ(control("message", {{"text", "/start"}, {"chat_id", 1001}}), (json{{"update_id", 2}}));
  EXPECT_EQ(control("updates", json::array({{{"callback_query", {{"id", "c1"}}}}, {{"update_id", 9}}})),
            (json{{"ids", {3, 9}}}));
  EXPECT_EQ(control("updates", {{"poll", json::object()}}), (json{{"ids", {10}}}));

  json updates = client.get(bot("getUpdates?timeout=1")).json();
  ASSERT_EQ(updates["result"].size(), 5u) << updates;
  EXPECT_EQ(updates["result"][0]["inline_query"]["query"], "hello");
  EXPECT_EQ(updates["result"][0]["inline_query"]["from"]["id"], 1002);
  EXPECT_EQ(updates["result"][1]["message"]["entities"][0]["type"], "bot_command");

  std::string answer = "inline_query_id=" + q["query_id"].get<std::string>() + "&results=%5B%5D";
  EXPECT_EQ(client.post(bot("answerInlineQuery"), answer).json()["ok"], true);
  EXPECT_EQ(control("wait?method=answerInlineQuery&count=1&timeout_ms=5000"), (json{{"ok", true}, {"count", 1}}));
  EXPECT_EQ(control("wait?method=sendMessage&count=1&timeout_ms=10"), (json{{"ok", false}, {"count", 0}}));
  json recorded = control("requests?method=answerInlineQuery");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["status"], 200);
  EXPECT_EQ(recorded[0]["httpMethod"], "POST");
  EXPECT_EQ(recorded[0]["params"]["inline_query_id"], q["query_id"]);
  EXPECT_EQ(recorded[0]["answer"], R"({"ok":true,"result":true})");

  client.get(bot("getUpdates?offset=11"));
  // A state that counts requests as connections, or none, fails here: a second client's three requests
  // share one new connection, and this client keeps its own.
  json before = control("state");
  Client other;
  for (int i = 0; i < 3; ++i) other.get(bot("getMe"));
  EXPECT_EQ(control("state"), (json{{"confirmed_offset", 11},
                                    {"pending_updates", 0},
                                    {"requests", 6},
                                    {"connections", before["connections"].get<int>() + 1}}));
  EXPECT_EQ(control("requests").size(), 6u);
  control("clear", json::object());
  EXPECT_EQ(control("requests"), json::array());
  EXPECT_EQ(client.get(root + "/control/nothing").status, 404);
  EXPECT_EQ(client.post(root + "/control/updates", "{", "application/json").status, 400);
}

// Catches control requests for faults that are accepted but not applied.
TEST_F(ProgramTest, SetsFaults) {
  control(
      "fault",
      {{"method", "getMe"}, {"status", 502}, {"body", "<html>x</html>"}, {"content_type", "text/html"}, {"times", 1}});
  Reply r = client.get(bot("getMe"));
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "<html>x</html>");
  EXPECT_EQ(client.get(bot("getMe")).status, 200);

  control("too_many", {{"method", "getMe"}, {"retry_after", 2}, {"times", 1}});
  r = client.get(bot("getMe"));
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.header("retry-after"), "2");

  control("refusal", {{"method", "getMe"}, {"error_code", 401}, {"description", "Unauthorized"}, {"times", -1}});
  EXPECT_EQ(client.get(bot("getMe")).json()["description"], "Unauthorized");
  EXPECT_EQ(client.get(bot("getMe")).status, 401);
  control("clear_faults", json::object());
  EXPECT_EQ(client.get(bot("getMe")).status, 200);

  control("close_every", {{"n", 1}});
  client.get(bot("getMe"));  // may still use the connection of the control request
  for (int i = 0; i < 2; ++i) EXPECT_EQ(client.get(bot("getMe")).connects, 1);
  control("close_every", {{"n", 0}});

  control("drop_every", {{"n", 2}, {"method", "getMe"}});
  EXPECT_EQ(client.get(bot("getMe")).status, 200);
  EXPECT_EQ(Client().get(bot("getMe")).code, CURLE_GOT_NOTHING);  // a reused connection libcurl would retry
  control("clear_faults", json::object());
  EXPECT_EQ(client.get(bot("getMe")).status, 200);

  // A delay that is accepted but not applied fails here: the answer cannot come sooner than the delay
  // after the request was sent (a lower bound only, which load cannot break).
  EXPECT_EQ(control("delay", {{"ms", 300}}), (json{{"ok", true}}));
  auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(client.get(bot("getMe")).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(300));
}

// Catches the control requests for holds, update ids, allowed_updates and raw canned answers that are
// accepted but not applied.
TEST_F(ProgramTest, HoldsAnswersAndShapesUpdatesAndFaults) {
  control("hold", {{"method", "getMe"}});
  auto held = std::async(std::launch::async, [this] { return Client().get(bot("getMe")); });
  EXPECT_EQ(control("wait_received?method=getMe&count=1&timeout_ms=10000"), (json{{"ok", true}}));
  EXPECT_EQ(control("state")["requests"], 0);  // not answered yet
  control("release", {{"method", ""}});
  EXPECT_EQ(held.get().status, 200);

  control("next_update_id", {{"id", 5}});
  EXPECT_EQ(control("message", {{"text", "hi"}}), (json{{"update_id", 5}}));
  EXPECT_EQ(control("allowed_updates"), (json{{"allowed_updates", nullptr}}));
  client.get(bot("getUpdates?allowed_updates=%5B%22message%22%5D"));
  EXPECT_EQ(control("allowed_updates"), (json{{"allowed_updates", {"message"}}}));

  control("fault", {{"method", "getUpdates"},
                    {"status", 302},
                    {"body_base64", "/wB4/w=="},  // 0xFF 0x00 'x' 0xFF
                    {"headers", {{"Location", "http://127.0.0.2:1/"}}}});
  Reply r = client.get(bot("getUpdates"));
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.body, std::string("\xFF\0x\xFF", 4));
  EXPECT_EQ(r.header("location"), "http://127.0.0.2:1/");
  EXPECT_EQ(client.post(root + "/control/fault", R"({"body_base64":"/wB"})", "application/json").status, 400);
}

// Catches a program that ignores SIGTERM or exits with a failure: it fails in 10 s (-2) rather than
// hanging the suite.
TEST_F(ProgramTest, ExitsCleanlyOnSigterm) { EXPECT_EQ(program.stop(SIGTERM), 0); }

// Catches certificates written somewhere else, or not the ones served.
TEST(ProgramHttpsTest, WritesItsCertificatesAndServesHttps) {
  TempDir temp;
  std::string dir = temp.path() + "/certs";  // the program makes it
  Program program({"--https", dir, "--token", "777:other_Token"});
  std::string base = program.firstLine();
  ASSERT_TRUE(std::regex_match(base, std::regex(R"(https://127\.0\.0\.1:\d+/bot)"))) << base;
  std::string ca = readFile(dir + "/ca.pem");
  ASSERT_NE(ca.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_NE(readFile(dir + "/cert.pem").find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_NE(readFile(dir + "/key.pem").find("PRIVATE KEY"), std::string::npos);
  Client client(ca);
  json me = client.get(base + "777:other_Token/getMe").json();
  EXPECT_EQ(me["result"]["id"], 777);
  EXPECT_EQ(client.get(base + "123456:TEST-token_abc/getMe").status, 401);
  EXPECT_EQ(program.stop(SIGINT), 0);
}

TEST(ProgramArgsTest, RefusesUnknownArguments) {
  Program program({"--verbose"});
  EXPECT_EQ(program.firstLine(), "");
  EXPECT_EQ(program.stop(0), 2);
}

}  // namespace
}  // namespace emutest
