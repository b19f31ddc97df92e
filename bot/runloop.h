#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

#include "Log.h"
#include "telegram/manager.h"
#include "telegram/runloop.h"

// Told how the run goes, for a service manager's sake. Every call must return at once.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The loop still turns: before each poll, and at the period given with the observer while a poll
  // waits, a batch is handled or a pause lasts.
  virtual void looping() = 0;
  // `updates`: how many the poll's answer held.
  virtual void pollSucceeded(size_t updates) = 0;
  virtual void pollFailed(const std::string& why) = 0;
  // The loop has ended; what is in flight is finished and confirmed next.
  virtual void stopping() = 0;
};

// The bot's run: the library's run loop until `running` is cleared by a signal, with what is the
// bot's own around it. When no connection to the service can be made for `unreachableLimit`, its
// address may have changed: the run ends so that a service manager starts the bot again, which
// resolves the host anew.
//
// What it logs: one line when polling starts to fail and one for each different failure after it,
// nothing for the same failure again (WARN, or ERROR for an answer that is not the Bot API's); one
// WARN line when polling works again, saying how long it failed. A stop takes at most STOP_LIMIT
// from the moment it is seen, whatever the service does.
class RunLoop {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int EXIT_STOPPED = 0;
  static constexpr int EXIT_TRY_AGAIN = 75;  // EX_TEMPFAIL
  static constexpr std::chrono::milliseconds STOP_LIMIT = TelegramAPI::RunLoop::STOP_LIMIT;

  RunLoop(TelegramAPI::Manager& manager, const volatile std::sig_atomic_t& running,
          std::chrono::milliseconds unreachableLimit = std::chrono::minutes(15));
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;
  // The observer hears the loop turn at least every `lookEvery`.
  void setObserver(RunObserver* watcher, std::chrono::milliseconds lookEvery = std::chrono::seconds(1));
  // The process's exit status. Nothing thrown leaves it.
  int run();

 private:
  void pollEnded(const TelegramAPI::PollEnded& ended);
  void noteConnection(const TelegramAPI::Failure& failure);

  TelegramAPI::RunLoop loop;
  const std::chrono::milliseconds unreachableLimit;
  std::string lastReported;
  int status = EXIT_STOPPED;
  std::optional<Clock::time_point> failingSince;
  std::optional<Clock::time_point> unreachableSince;
  int failedPolls = 0;
  RunObserver* observer = nullptr;
};
