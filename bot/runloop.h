#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

#include "Log.h"
#include "telegram/manager.h"

// How long to wait after failed polls: from one second, doubling up to a minute; a rate limit's
// retry_after wins. Back to no wait after the first good poll.
class Backoff {
 public:
  std::chrono::milliseconds failed(int64_t retryAfterSeconds);
  void succeeded();
  bool failing() const { return failures > 0; }
  int failureCount() const { return failures; }

 private:
  std::chrono::milliseconds next{1000};
  int failures = 0;
};

// Told how the run goes, for a service manager's sake. Every call must return at once.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The loop still turns: before each poll, and at least every second while a poll waits, an
  // update is handled or a pause lasts.
  virtual void looping() = 0;
  // `updates`: how many the poll's answer held.
  virtual void pollSucceeded(size_t updates) = 0;
  virtual void pollFailed(const std::string& why) = 0;
  // The loop has ended; what is in flight is finished and confirmed next.
  virtual void stopping() = 0;
};

// Polls until `running` is cleared by a signal, then confirms what was handled. The poll in
// progress is abandoned at once; an update being handled is finished first. When no connection to
// the service can be made for `unreachableLimit`, its address may have changed: the run ends so
// that a service manager starts the bot again, which resolves the host anew.
//
// What it logs: one line when polling starts to fail and one for each different failure after it,
// nothing for the same failure again; one WARN line when polling works again, saying how long it
// failed. A stop takes at most STOP_LIMIT from the moment it is seen, whatever the service does.
class RunLoop {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int EXIT_STOPPED = 0;
  static constexpr int EXIT_TRY_AGAIN = 75;  // EX_TEMPFAIL
  static constexpr std::chrono::milliseconds STOP_LIMIT{1500};

  RunLoop(TelegramAPI::Manager& manager, const volatile std::sig_atomic_t& running,
          std::chrono::milliseconds unreachableLimit = std::chrono::minutes(15));
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;
  void setObserver(RunObserver* watcher) { observer = watcher; }
  // The process's exit status. Nothing thrown leaves it.
  int run();

 private:
  bool stopping();
  void pollOnce();
  void pollWorked(Clock::time_point started);
  void noteConnection(const TelegramAPI::Failure& failure);
  void pollFailed(Log::Level level, const std::string& what, int64_t retryAfter);
  void sleepUnlessStopped(std::chrono::milliseconds pause);
  void finish();

  TelegramAPI::Manager& manager;
  const volatile std::sig_atomic_t& running;
  const std::chrono::milliseconds unreachableLimit;
  Backoff backoff;
  std::string lastReported;
  std::optional<Clock::time_point> failingSince;
  std::optional<Clock::time_point> unreachableSince;
  std::optional<Clock::time_point> stopSeen;
  RunObserver* observer = nullptr;
};
