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
// WATCHDOG=1 while its loop turns, STATUS= with the answers since start and the last poll (in webhook
// mode the deliveries, the last one's time and the requests refused), and
// STOPPING=1 when the loop has ended. Each notification fits one datagram that systemd reads whole.
class ServiceNotifier : public RunObserver {
 public:
  using Clock = std::chrono::steady_clock;
  // A changed status waits at least this long after the one before.
  static constexpr std::chrono::seconds STATUS_EVERY{3};
  // systemd reads a notification into a buffer of this size and drops one that does not fit.
  static constexpr size_t MAX_NOTIFICATION = 4096;
  // The most of a failed poll's description that the status line quotes.
  static constexpr size_t MAX_POLL_FAILURE = 300;

  // WATCHDOG=1 goes out every `watchdogEvery`, when it is set.
  ServiceNotifier(std::unique_ptr<NotifySocket> socket, std::optional<std::chrono::microseconds> watchdogEvery);
  // Half the interval in $WATCHDOG_USEC, as sd_watchdog_enabled(3) advises, at most an hour;
  // nothing when it is unset or meant for another process ($WATCHDOG_PID). A value that is not a
  // whole number of microseconds from 1 to 2^64-2 (2^64-1 is systemd's infinity) is one WARN line
  // and no watchdog.
  static std::optional<std::chrono::microseconds> watchdogFromEnvironment();

  // How often the loop must turn (call looping()) for the notifications to go out in time: a quarter
  // of the watchdog's interval, so that a ping comes between half and three quarters of it, and at
  // most a second, for the status; at least a millisecond.
  std::chrono::milliseconds pingPeriod() const;

  void ready();
  // The completion of an inline answer: counted as sent, refused or failed.
  void answered(const TelegramAPI::Outcome& outcome);

  // Webhook mode: the status tells of deliveries, not polls.
  void takesDeliveries();
  // A delivery handed to the bot; a request refused before that.
  void delivered();
  void requestRefused();

  void looping() override;
  void pollSucceeded(size_t updates) override;
  void pollFailed(const std::string& why) override;
  void stopping() override;

 private:
  void pollEnded(std::string what);
  std::string status() const;
  // Cut to MAX_NOTIFICATION: the status stands last in each, so only its end can go.
  void notify(std::string message) const;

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
  bool webhook = false;
  uint64_t deliveries = 0;
  uint64_t refusedRequests = 0;
  std::time_t lastDeliveryAt = 0;
};
