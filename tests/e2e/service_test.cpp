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
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "runningbot.h"

namespace {

struct Notification {
  std::string text;
  pid_t sender = 0;
  std::chrono::steady_clock::time_point at;
};

// systemd's end of the socket: a datagram socket at a path or an abstract name, which learns each
// sender's process id as systemd does (SCM_CREDENTIALS) to tell the main process from others.
class NotifyListener {
 public:
  explicit NotifyListener(bool abstract) {
    static int counter = 0;
    const std::string name = abstract ? "@quorvel-test-notify-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(counter++)
                                      : (std::filesystem::temp_directory_path() /
                                         ("quorvel_notify_" + std::to_string(::getpid()) + "_" +
                                          std::to_string(counter++)))
                                            .string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (abstract) address.sun_path[0] = '\0';
    else std::filesystem::remove(name);
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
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
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec part{text, sizeof text};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &header, 0);
    Notification got{std::string(text, n > 0 ? static_cast<size_t>(n) : 0), 0, std::chrono::steady_clock::now()};
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred credentials{};
        std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
        got.sender = credentials.pid;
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

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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
  const std::regex counted(R"(^STATUS=2 answers sent, 2 refused, 1 failed; last poll \d\d:\d\d:\d\d: ok$)");
  ASSERT_TRUE(manager.waitFor([&](const Notification& n) { return std::regex_match(n.text, counted); }))
      << bot.process->console();

  const size_t polls = bot.api.requests("getUpdates").size();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(manager.waitFor("WATCHDOG=1")) << bot.process->console();
  EXPECT_EQ(bot.api.requests("getUpdates").size(), polls) << "the pings came from within one held poll";

  bot.stop(SIGTERM);
  ASSERT_TRUE(manager.waitFor("STOPPING=1"));
  std::optional<std::chrono::steady_clock::time_point> lastStatus;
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

}  // namespace
