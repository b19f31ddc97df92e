#include "servicenotifier.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {

// systemd sets WATCHDOG_PID to the main process: a bot that ignored it, or read it the wrong way
// round, would feed a watchdog meant for another process, or starve its own and be killed.
TEST(WatchdogFromEnvironment, HalfTheIntervalOnlyForThisProcess) {
  struct Row {
    const char* name;
    const char* usec;  // nullptr: unset
    std::string pid;   // "": unset
    std::optional<std::chrono::microseconds> every;
  };
  const std::string self = std::to_string(::getpid());
  const Row rows[] = {
      {"interval only", "60000000", "", std::chrono::seconds(30)},
      {"for this process", "2000000", self, std::chrono::seconds(1)},
      {"for another process", "2000000", "1", std::nullopt},
      {"no interval", nullptr, self, std::nullopt},
      {"not a number", "60s", "", std::nullopt},
      {"empty", "", "", std::nullopt},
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
    EXPECT_EQ(ServiceNotifier::watchdogFromEnvironment(), row.every);
  }
  ::unsetenv("WATCHDOG_USEC");
  ::unsetenv("WATCHDOG_PID");
}

}  // namespace
