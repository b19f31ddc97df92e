#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "notifysocket.h"
#include "runloop.h"
#include "telegram/manager.h"

// What a service manager hears of the running bot (sd_notify(3)): READY=1 once it serves,
// WATCHDOG=1 while its loop turns, STATUS= with the answers since start and the last poll, and
// STOPPING=1 when the loop has ended.
class ServiceNotifier : public RunObserver {
 public:
  using Clock = std::chrono::steady_clock;
  // A changed status waits at least this long after the one before.
  static constexpr std::chrono::seconds STATUS_EVERY{3};

  // WATCHDOG=1 goes out every `watchdogEvery`, when it is set.
  ServiceNotifier(std::unique_ptr<NotifySocket> socket, std::optional<std::chrono::microseconds> watchdogEvery);
  // Half the interval in $WATCHDOG_USEC, as sd_watchdog_enabled(3) advises; nothing when it is
  // unset, not a number, or meant for another process ($WATCHDOG_PID).
  static std::optional<std::chrono::microseconds> watchdogFromEnvironment();

  void ready();
  // The completion of an inline answer: counted as sent, refused or failed.
  void answered(const TelegramAPI::Outcome& outcome);

  void looping() override;
  void pollSucceeded(size_t updates) override;
  void pollFailed(const std::string& why) override;
  void stopping() override;

 private:
  void pollEnded(std::string what);
  std::string status() const;

  std::unique_ptr<NotifySocket> socket;
  std::optional<std::chrono::microseconds> watchdogEvery;
  Clock::time_point lastWatchdog;
  Clock::time_point lastStatus;
  bool statusChanged = false;
  uint64_t sent = 0;
  uint64_t refused = 0;
  uint64_t failed = 0;
  std::time_t lastPollAt = 0;
  std::string lastPoll;  // what the last poll did; empty before the first ended
};
