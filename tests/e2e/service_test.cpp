// The real confined bot under a service manager, played by the test: the notification socket
// ($NOTIFY_SOCKET, $WATCHDOG_USEC) and the journal on its standard output ($JOURNAL_STREAM).
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runningbot.h"

namespace {

struct Notification {
  std::string text;
  pid_t sender = 0;
  std::chrono::system_clock::time_point at;  // when the kernel queued it (SO_TIMESTAMP)
};

// systemd's end of the socket: a datagram socket at a path or an abstract name, which learns each
// sender's process id as systemd does (SCM_CREDENTIALS) to tell the main process from others.
class NotifyListener {
 public:
  explicit NotifyListener(bool abstract) {
    static int counter = 0;
    const std::string name =
        abstract ? "@quorvel-test-notify-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)
                 : (std::filesystem::temp_directory_path() /
                    ("quorvel_notify_" + std::to_string(::getpid()) + "_" + std::to_string(counter++)))
                       .string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (abstract)
      address.sun_path[0] = '\0';
    else
      std::filesystem::remove(name);
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0)
      throw std::runtime_error("can't bind " + name + ": " + std::strerror(errno));
    path = abstract ? "" : name;
    variable = "NOTIFY_SOCKET=" + name;
  }
  ~NotifyListener() {
    ::close(fd);
    if (!path.empty()) std::filesystem::remove(path);
  }

  // Waits until a datagram for which `wanted` holds has come; every one received is kept.
  std::optional<Notification> waitFor(const std::function<bool(const Notification&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      received.push_back(receive());
      if (wanted(received.back())) return received.back();
    }
  }
  std::optional<Notification> waitFor(const std::string& start) {
    return waitFor([&](const Notification& n) { return n.text.starts_with(start); });
  }

  // Keeps every datagram already queued, without waiting.
  void takeWaiting() {
    for (pollfd ready{fd, POLLIN, 0}; ::poll(&ready, 1, 0) > 0;) received.push_back(receive());
  }

  std::string variable;  // NOTIFY_SOCKET=...
  std::vector<Notification> received;

 private:
  Notification receive() const {
    char text[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(timeval))];
    iovec part{text, sizeof text};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &header, 0);
    Notification got{std::string(text, n > 0 ? static_cast<size_t>(n) : 0), 0, {}};
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred credentials{};
        std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
        got.sender = credentials.pid;
      } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
        timeval queued{};
        std::memcpy(&queued, CMSG_DATA(c), sizeof queued);
        got.at = std::chrono::system_clock::time_point(std::chrono::seconds(queued.tv_sec) +
                                                       std::chrono::microseconds(queued.tv_usec));
      }
    return got;
  }

  int fd = -1;
  std::string path;
};

std::vector<std::string> notifyEnv(const NotifyListener& listener, const std::string& watchdogUsec) {
  std::vector<std::string> env = baseEnv();
  env.push_back(listener.variable);
  env.push_back("WATCHDOG_USEC=" + watchdogUsec);
  return env;
}

struct AddressRow {
  const char* name;
  bool abstract;
};

class Notify : public testing::TestWithParam<AddressRow> {};

// READY only once the bot serves; the status counts every way an answer ends and says what the
// last poll did; the watchdog is fed while one long poll waits (a ping per poll would starve a
// minute's watchdog); a stop is announced; every datagram comes from the main process itself.
TEST_P(Notify, ReadyStatusWatchdogAndStoppingReachTheServiceManager) {
  NotifyListener manager(GetParam().abstract);
  Bot bot(false, notifyEnv(manager, "2000000"));
  bot.start();
  const auto ready = manager.waitFor("READY=1");
  ASSERT_TRUE(ready) << bot.process->console();
  EXPECT_EQ(ready->text, "READY=1\nSTATUS=0 answers sent, 0 refused, 0 failed; first poll under way");
  EXPECT_TRUE(holds(bot.process->procStatus(), "Seccomp:\t2"));

  bot.api.queueInlineQuery("one");
  bot.api.queueInlineQuery("two");
  ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", 2, WAIT));
  bot.api.setRefusal("answerInlineQuery", 400, "Bad Request: query is too old and response timeout expired", 2);
  bot.api.queueInlineQuery("refused");
  bot.api.queueInlineQuery("refused too");
  ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", 4, WAIT));
  bot.api.addFault("answerInlineQuery", emulator::Fault{502, "<html>Bad Gateway</html>", "text/html"});
  bot.api.queueInlineQuery("failed");
  const std::regex counted(
      R"(^STATUS=2 answers sent, 2 refused, 1 failed; last poll \d\d:\d\d:\d\d: (no update|1 update|\d+ updates)$)");
  ASSERT_TRUE(manager.waitFor([&](const Notification& n) { return std::regex_match(n.text, counted); }))
      << bot.process->console();

  const size_t polls = bot.api.requests("getUpdates").size();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(manager.waitFor("WATCHDOG=1")) << bot.process->console();
  EXPECT_EQ(bot.api.requests("getUpdates").size(), polls) << "the pings came from within one held poll";

  bot.stop(SIGTERM);
  ASSERT_TRUE(manager.waitFor("STOPPING=1"));
  std::optional<std::chrono::system_clock::time_point> lastStatus;
  for (const Notification& n : manager.received) {
    EXPECT_EQ(n.sender, bot.process->pid()) << n.text;
    // At most one status every few seconds, however fast the answers come.
    if (!n.text.starts_with("STATUS=")) continue;
    if (lastStatus) {
      EXPECT_GE(n.at - *lastStatus, seconds(2)) << n.text;
    }
    lastStatus = n.at;
  }
}

INSTANTIATE_TEST_SUITE_P(PathAndAbstract, Notify,
                         testing::Values(AddressRow{"path", false}, AddressRow{"abstract", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused token must fail the start: systemd hears no READY, the status is 1. A socket that
// names nothing costs one WARN line, and the bot serves all the same.
TEST(NotifyStart, NoReadyForARefusedTokenAndAMissingSocketOnlyWarns) {
  NotifyListener manager(false);
  Bot refused(false, notifyEnv(manager, "2000000"));
  refused.api.setRefusal("getMe", 401, "Unauthorized");
  refused.process->start();
  const auto status = refused.process->waitForExit(WAIT);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << refused.process->console();
  manager.takeWaiting();  // the bot has ended: whatever it sent is in the queue
  for (const Notification& n : manager.received) EXPECT_FALSE(holds(n.text, "READY=1")) << n.text;

  Bot missing(false, {"PATH=/usr/bin:/bin", "NOTIFY_SOCKET=/nonexistent/notify"});
  missing.start();
  missing.api.queueInlineQuery("still answered");
  EXPECT_TRUE(missing.api.waitFor("answerInlineQuery", 1, WAIT));
  missing.stop();
  EXPECT_TRUE(holds(missing.process->console(), "[WARN ] can't reach the service manager's socket /nonexistent/notify"))
      << missing.process->console();
}

// A failed poll's status quotes the service's description: its line breaks must not reach the
// manager, where each line of a datagram is a field (STOPPING=1, MAINPID=...).
TEST(NotifyStatus, AServiceDescriptionAddsNoFieldOfItsOwn) {
  NotifyListener manager(false);
  Bot bot(false, notifyEnv(manager, "2000000"));
  bot.start();
  ASSERT_TRUE(manager.waitFor("READY=1")) << bot.process->console();
  bot.api.setRefusal("getUpdates", 500, "Internal Server Error\nSTOPPING=1\nMAINPID=1", -1);
  bot.api.queueInlineQuery("ends the poll that waits");  // the next polls are refused
  const auto failed = manager.waitFor([](const Notification& n) { return holds(n.text, "failed, "); });
  ASSERT_TRUE(failed) << bot.process->console();
  EXPECT_EQ(failed->text.find('\n'), std::string::npos) << failed->text;
  EXPECT_TRUE(holds(failed->text, "Internal Server Error\\nSTOPPING=1\\nMAINPID=1")) << failed->text;
  bot.api.clearFaults();
  bot.stop(SIGTERM);
}

// A WATCHDOG_USEC that overflowed once made a ping on every turn of the loop: now it is one WARN
// line and no watchdog at all, and the bot serves and tells the rest as before.
TEST(NotifyWatchdog, ABadIntervalIsOneWarningAndNoPing) {
  for (const char* usec : {"-1", "18446744073709551615", "100000000000000000000", "junk"}) {
    SCOPED_TRACE(usec);
    NotifyListener manager(false);
    Bot bot(false, notifyEnv(manager, usec));
    bot.start();
    ASSERT_TRUE(manager.waitFor("READY=1")) << bot.process->console();
    bot.api.queueInlineQuery("answered");
    ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", 1, WAIT));
    bot.stop(SIGTERM);
    ASSERT_TRUE(manager.waitFor("STOPPING=1"));
    for (const Notification& n : manager.received) EXPECT_FALSE(holds(n.text, "WATCHDOG=1")) << n.text;
    const std::string warning = "[WARN ] WATCHDOG_USEC=" + std::string(usec) + " is not a whole number of microseconds";
    const std::string console = bot.process->console();
    EXPECT_TRUE(holds(console, warning)) << console;
    EXPECT_EQ(console.find(warning), console.rfind(warning));
  }
}

// What the console of the bot holds once it has said one WARN line and stopped.
std::string consoleAfterAWarning(Bot& bot) {
  bot.start();
  bot.api.queueUpdate({{"update_id", 1}, {"odd_kind", {{"n", 1}}}});
  const auto deadline = std::chrono::steady_clock::now() + WAIT;
  while (!holds(bot.process->console(), "unhandled update: 1") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(10));
  bot.process->signal(SIGTERM);
  const auto status = bot.process->waitForExit(seconds(5));
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  return bot.process->console();
}

// The journal takes each line's priority from its "<N>" prefix and records its time itself, so a
// line there is its priority and its text; a line per answer (DEBUG) stays out of it unless
// log.level asks for it. Only the stream JOURNAL_STREAM names is the journal, and log.level rules
// any console, the first line included.
TEST(Journal, PrioritiesAndTheDefaultLevelOnlyWhereTheConsoleIsTheJournal) {
  struct Row {
    const char* name;
    bool streamIsConsole;  // JOURNAL_STREAM names the console's file, else another one
    json log;              // config.json's "log", null for none
    bool journal;
    bool debugShown;
    bool infoShown;
  };
  const std::regex STAMPED(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[(FATAL|ERROR|WARN |NOTE |INFO |DEBUG|TRACE)\] )");
  const std::regex PRIORITY_AND_TEXT(R"(^<[2-7]>[^<\[].*$)");
  const Row rows[] = {
      {"journal", true, nullptr, true, false, true},
      {"journal at debug", true, {{"level", "debug"}}, true, true, true},
      {"another stream", false, nullptr, false, true, true},
      {"terminal at warn", false, {{"level", "warn"}}, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bot bot;
    if (!row.log.is_null()) reconfigure(bot, json::object(), {{"log", row.log}});
    const auto console = bot.process->dir() / "console.txt";
    std::ofstream{console};
    struct stat named {};
    ASSERT_EQ(::stat((row.streamIsConsole ? console : bot.process->dir()).c_str(), &named), 0);
    bot.process->addEnvironment("JOURNAL_STREAM=" + std::to_string(named.st_dev) + ":" + std::to_string(named.st_ino));
    const std::string shown = consoleAfterAWarning(bot);

    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);) {
      if (row.journal) {
        EXPECT_TRUE(std::regex_match(line, PRIORITY_AND_TEXT)) << line;
      } else {
        EXPECT_TRUE(std::regex_search(line, STAMPED)) << line;
      }
    }
    EXPECT_TRUE(holds(shown, row.journal ? "\n<4>unhandled update: 1" : "[WARN ] unhandled update: 1")) << shown;
    EXPECT_EQ(holds(shown, row.journal ? "\n<7>" : "[DEBUG] "), row.debugShown) << shown;
    EXPECT_EQ(holds(shown, row.journal ? "<6>Hello, World!" : "[INFO ] Hello, World!"), row.infoShown) << shown;
  }
}

}  // namespace
