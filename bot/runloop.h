#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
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

// Polls until `running` is cleared by a signal, then confirms what was handled. The poll in
// progress is abandoned at once; an update being handled is finished first.
class RunLoop {
 public:
  RunLoop(TelegramAPI::Manager& manager, const volatile std::sig_atomic_t& running);
  void run();

 private:
  void pollOnce();
  void pollFailed(Log::Level level, const std::string& what, int64_t retryAfter);
  void sleepUnlessStopped(std::chrono::milliseconds pause) const;

  TelegramAPI::Manager& manager;
  const volatile std::sig_atomic_t& running;
  Backoff backoff;
  std::string lastReported;
};
