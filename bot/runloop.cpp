#include "runloop.h"

#include <algorithm>
#include <thread>

#include "Log.h"

namespace {

constexpr std::chrono::milliseconds MAX_PAUSE{60000};
constexpr std::chrono::milliseconds STOP_CHECK{100};

std::string describe(const TelegramAPI::Failure& failure) {
  using TelegramAPI::Failure;
  switch (failure.kind) {
    case Failure::TRANSPORT:
      return "no answer from the Bot API: " + failure.description;
    case Failure::REFUSED:
      return "the Bot API answered " + std::to_string(failure.errorCode ? failure.errorCode : failure.httpStatus) +
             (failure.description.empty() ? "" : " \"" + failure.description + "\"");
    default:
      return "HTTP " + std::to_string(failure.httpStatus);
  }
}

}  // namespace

std::chrono::milliseconds Backoff::failed(int64_t retryAfterSeconds) {
  ++failures;
  if (retryAfterSeconds > 0) return std::chrono::seconds(retryAfterSeconds);
  const auto pause = next;
  next = std::min(next * 2, MAX_PAUSE);
  return pause;
}

void Backoff::succeeded() {
  failures = 0;
  next = std::chrono::milliseconds(1000);
}

RunLoop::RunLoop(TelegramAPI::Manager& manager, const volatile std::sig_atomic_t& running)
    : manager(manager), running(running) {
  const volatile std::sig_atomic_t* flag = &running;
  manager.setPollInterrupt([flag] { return !*flag; });
}

void RunLoop::run() {
  while (running) pollOnce();
  // Otherwise the last batch would be fetched and handled again after a restart.
  manager.confirmUpdates();
}

void RunLoop::pollOnce() {
  try {
    if (manager.getUpdates()) {
      if (backoff.failing()) Log::note << "polling works again after " << backoff.failureCount() << " failed polls";
      backoff.succeeded();
      lastReported.clear();
      return;
    }
    const TelegramAPI::Failure& failure = manager.lastFailure();
    if (failure.kind == TelegramAPI::Failure::INTERRUPTED) return;
    pollFailed(Log::WARN, describe(failure), failure.retryAfter);
  } catch (const TelegramAPI::json::exception& e) {
    pollFailed(Log::ERROR, describe(manager.lastFailure()) + ", not a Bot API answer: " + e.what(), 0);
  }
}

void RunLoop::pollFailed(Log::Level level, const std::string& what, int64_t retryAfter) {
  const auto pause = backoff.failed(retryAfter);
  // The same answer again during a pause is not news; a different one is.
  if (what != lastReported) {
    Log::Entry(level) << "polling failed, " << what << "; next poll in "
                      << std::chrono::duration_cast<std::chrono::seconds>(pause).count() << " s";
    lastReported = what;
  }
  sleepUnlessStopped(pause);
}

void RunLoop::sleepUnlessStopped(std::chrono::milliseconds pause) const {
  const auto until = std::chrono::steady_clock::now() + pause;
  while (running && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::min(
        STOP_CHECK, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())));
}
