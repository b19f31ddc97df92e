#include "runloop.h"

#include <algorithm>

#include "Log.h"

namespace {

constexpr std::chrono::milliseconds MAX_PAUSE{60000};
constexpr std::chrono::milliseconds STOP_CHECK{100};
constexpr std::chrono::milliseconds ANSWERS_AT_STOP{1000};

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

RunLoop::RunLoop(TelegramAPI::Manager& manager, const volatile std::sig_atomic_t& running,
                 std::chrono::milliseconds unreachableLimit)
    : manager(manager), running(running), unreachableLimit(unreachableLimit) {
  // The client asks this at least every second while it waits: the observer hears the loop turn.
  manager.setPollInterrupt([this] {
    if (observer) observer->looping();
    return !this->running;
  });
}

RunLoop::~RunLoop() { manager.setPollInterrupt({}); }

int RunLoop::run() {
  int status = EXIT_STOPPED;
  while (running) {
    if (observer) observer->looping();
    pollOnce();
    if (unreachableSince && std::chrono::steady_clock::now() - *unreachableSince >= unreachableLimit) {
      Log::error << "no connection to the Bot API could be made for "
                 << std::chrono::duration_cast<std::chrono::seconds>(unreachableLimit).count()
                 << " s; its address may have changed, ending so that it is resolved again";
      status = EXIT_TRY_AGAIN;
      break;
    }
  }
  if (observer) observer->stopping();
  // Answers still in flight get a moment, then count as handled all the same.
  manager.finishTransfers(ANSWERS_AT_STOP);
  // Otherwise the last batch would be fetched and handled again after a restart.
  try {
    manager.confirmUpdates();
  } catch (const std::exception& e) {
    Log::error << "confirming the handled updates failed: " << e.what();
  }
  return status;
}

void RunLoop::pollOnce() {
  try {
    if (manager.getUpdates()) {
      if (observer) observer->pollSucceeded();
      if (backoff.failing()) Log::note << "polling works again after " << backoff.failureCount() << " failed polls";
      backoff.succeeded();
      lastReported.clear();
      unreachableSince.reset();
      return;
    }
    const TelegramAPI::Failure& failure = manager.lastFailure();
    if (failure.kind == TelegramAPI::Failure::INTERRUPTED) return;
    noteConnection(failure);
    pollFailed(Log::WARN, failure.describe(), failure.retryAfter);
  } catch (const TelegramAPI::json::exception& e) {
    unreachableSince.reset();
    pollFailed(Log::ERROR,
               manager.lastFailure().describe() + ", not a Bot API answer: " + TelegramAPI::describeJsonError(e), 0);
  } catch (const std::exception& e) {
    pollFailed(Log::ERROR, std::string("the poll failed: ") + e.what(), 0);
  }
}

void RunLoop::noteConnection(const TelegramAPI::Failure& failure) {
  if (!failure.noConnection)
    unreachableSince.reset();
  else if (!unreachableSince)
    unreachableSince = std::chrono::steady_clock::now();
}

void RunLoop::pollFailed(Log::Level level, const std::string& what, int64_t retryAfter) {
  const auto pause = backoff.failed(retryAfter);
  if (observer) observer->pollFailed(what);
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
  // Answers in flight move on during the pause.
  while (running && std::chrono::steady_clock::now() < until) {
    if (observer) observer->looping();
    manager.driveTransfers(std::min(
        STOP_CHECK, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())));
  }
}
