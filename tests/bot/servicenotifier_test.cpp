#include "servicenotifier.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "Log.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The WARN lines logged while it lives.
class Warnings {
 public:
  Warnings() { Log::addOutput(std::make_unique<Keeper>(lines)); }
  ~Warnings() { Log::stop(); }
  std::vector<std::string> lines;

 private:
  struct Keeper : Log::Output {
    explicit Keeper(std::vector<std::string>& into) : Output(Log::WARN), kept(into) {}
    void write(const Log::Line& line) override { kept.emplace_back(line.text); }
    std::vector<std::string>& kept;
  };
};

// systemd sets WATCHDOG_PID to the main process: a bot that ignored it, or read it the wrong way
// round, would feed a watchdog meant for another process, or starve its own and be killed.
// systemd sets WATCHDOG_PID to the main process: a bot that ignored it, or read it the wrong way
// round, would feed a watchdog meant for another process, or starve its own and be killed. A value
// that overflowed (-1, 2^64-1, 1e20 written out) once made a ping on every turn of the loop.
TEST(WatchdogFromEnvironment, HalfTheIntervalOnlyForThisProcessAndABadValueIsOneWarning) {
  struct Row {
    const char* name;
    const char* usec;  // nullptr: unset
    std::string pid;   // "": unset
    std::optional<microseconds> every;
    bool warned;
  };
  const std::string self = std::to_string(::getpid());
  const Row rows[] = {
      {"interval only", "60000000", "", std::chrono::seconds(30), false},
      {"for this process", "2000000", self, std::chrono::seconds(1), false},
      {"under a second", "1000000", "", milliseconds(500), false},
      {"one microsecond", "1", "", microseconds(1), false},
      {"longest there is: an hour", "18446744073709551614", "", std::chrono::hours(1), false},
      {"for another process", "2000000", "1", std::nullopt, false},
      {"no interval", nullptr, self, std::nullopt, false},
      {"empty", "", "", std::nullopt, false},
      {"not a number", "60s", "", std::nullopt, true},
      {"minus one", "-1", "", std::nullopt, true},
      {"systemd's infinity", "18446744073709551615", "", std::nullopt, true},
      {"1e20 written out", "100000000000000000000", "", std::nullopt, true},
      {"1e20", "1e20", "", std::nullopt, true},
      {"zero", "0", "", std::nullopt, true},
      {"a blank before", " 5000000", "", std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.usec)
      ::setenv("WATCHDOG_USEC", row.usec, 1);
    else
      ::unsetenv("WATCHDOG_USEC");
    if (row.pid.empty())
      ::unsetenv("WATCHDOG_PID");
    else
      ::setenv("WATCHDOG_PID", row.pid.c_str(), 1);
    Warnings warnings;
    EXPECT_EQ(ServiceNotifier::watchdogFromEnvironment(), row.every);
    ASSERT_EQ(warnings.lines.size(), row.warned ? 1u : 0u);
    if (row.warned) {
      EXPECT_EQ(warnings.lines[0], "WATCHDOG_USEC=" + std::string(row.usec) +
                                       " is not a whole number of microseconds from 1 to 18446744073709551614; the "
                                       "watchdog is not fed");
    }
  }
  ::unsetenv("WATCHDOG_USEC");
  ::unsetenv("WATCHDOG_PID");
}

// The loop once turned once a second whatever the watchdog's interval: with one of a second, most
// pings came late. It must turn at a quarter of the interval, for the status at least every second.
TEST(PingPeriod, AQuarterOfTheIntervalAtMostASecondAtLeastAMillisecond) {
  struct Row {
    const char* name;
    std::optional<microseconds> every;
    milliseconds period;
  };
  const Row rows[] = {
      {"no watchdog", std::nullopt, milliseconds(1000)},
      {"interval of a second", milliseconds(500), milliseconds(250)},
      {"interval of a minute", std::chrono::seconds(30), milliseconds(1000)},
      {"interval of two microseconds", microseconds(1), milliseconds(1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends), 0);
    ::close(ends[1]);
    EXPECT_EQ(ServiceNotifier(std::make_unique<NotifySocket>(ends[0]), row.every).pingPeriod(), row.period);
  }
}

// A 300 KB description once made every later STATUS= and the STOPPING=1 datagram too large for
// systemd, which dropped them; its line breaks must not add fields.
TEST(Notifications, AHugeDescriptionStillLeavesEveryNotificationWholeAndItsOwn) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends), 0);
  ServiceNotifier notifier(std::make_unique<NotifySocket>(ends[0]), std::nullopt);
  notifier.ready();
  notifier.pollFailed("Bad Gateway\nSTOPPING=1\n" + std::string(300 * 1000, 'x') + "\xff");
  notifier.stopping();
  std::vector<std::string> got;
  for (pollfd ready{ends[1], POLLIN, 0}; ::poll(&ready, 1, 0) > 0;) {
    std::string datagram(1 << 20, '\0');
    const ssize_t n = ::recv(ends[1], datagram.data(), datagram.size(), 0);
    ASSERT_GT(n, 0);
    datagram.resize(static_cast<size_t>(n));
    got.push_back(datagram);
  }
  ::close(ends[1]);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1].starts_with("STOPPING=1\nSTATUS=stopping; 0 answers sent, 0 refused, 0 failed; last poll "))
      << got[1].substr(0, 200);
  EXPECT_TRUE(got[1].find(": failed, Bad Gateway\\nSTOPPING=1\\nxxx") != std::string::npos) << got[1].substr(0, 200);
  for (const std::string& datagram : got) {
    EXPECT_LE(datagram.size(), ServiceNotifier::MAX_NOTIFICATION);
    EXPECT_EQ(std::count(datagram.begin(), datagram.end(), '\n'), 1) << datagram.substr(0, 200);
  }
}

// What a socket pair's far end has received, one datagram each.
std::vector<std::string> received(int end) {
  std::vector<std::string> got;
  for (pollfd ready{end, POLLIN, 0}; ::poll(&ready, 1, 0) > 0;) {
    std::string datagram(4096, '\0');
    const ssize_t n = ::recv(end, datagram.data(), datagram.size(), 0);
    if (n <= 0) break;
    datagram.resize(static_cast<size_t>(n));
    got.push_back(datagram);
  }
  return got;
}

// In webhook mode no poll ever ends: a status that waited for one said "first poll under way" for good,
// and a replica left with an old secret refused its whole share unseen.
TEST(Notifications, InWebhookModeTheStatusTellsOfDeliveriesAndRefusedRequests) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends), 0);
  ServiceNotifier notifier(std::make_unique<NotifySocket>(ends[0]), std::nullopt);
  notifier.takesDeliveries();
  notifier.ready();
  notifier.delivered();
  notifier.requestRefused();
  notifier.delivered();
  notifier.stopping();
  const std::vector<std::string> got = received(ends[1]);
  ::close(ends[1]);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "READY=1\nSTATUS=0 answers sent, 0 refused, 0 failed; 0 deliveries; 0 requests refused");
  EXPECT_TRUE(std::regex_match(got[1], std::regex("STOPPING=1\nSTATUS=stopping; 0 answers sent, 0 refused, 0 "
                                                  "failed; 2 deliveries, the last [0-9]{2}:[0-9]{2}:[0-9]{2}; "
                                                  "1 request refused")))
      << got[1];
}

}  // namespace
