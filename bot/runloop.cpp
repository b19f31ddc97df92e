#include "runloop.h"

#include <algorithm>

#include "Log.h"

namespace {

constexpr std::chrono::milliseconds MAX_PAUSE{60000};
constexpr std::chrono::milliseconds STOP_CHECK{100};
constexpr std::chrono::milliseconds EMPTY_AT_ONCE{1000};
constexpr std::chrono::milliseconds ANSWERS_AT_STOP{1000};

// A duration for a person: "3 s", "15 min 3 s", "2 h 5 min".
std::string spoken(std::chrono::steady_clock::duration d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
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

RunLoop::RunLoop(TelegramAPI::Manager& manager, const volatile std::sig_atomic_t& running,
                 std::chrono::milliseconds unreachableLimit)
    : manager(manager), running(running), unreachableLimit(unreachableLimit) {
  // The client asks this at least every second while it waits: the observer hears the loop turn.
  manager.setPollInterrupt([this] {
    if (observer) observer->looping();
    return stopping();
  });
}

RunLoop::~RunLoop() { manager.setPollInterrupt({}); }

// Whoever sees the stop first (the poll, a wait for room, the run loop) starts the stop's clock.
bool RunLoop::stopping() {
  if (running) return false;
  if (!stopSeen) stopSeen = Clock::now();
  return true;
}

int RunLoop::run() {
  int status = EXIT_STOPPED;
  while (!stopping()) {
    if (observer) observer->looping();
    pollOnce();
    if (unreachableSince && Clock::now() - *unreachableSince >= unreachableLimit) {
      Log::error << "no connection to the Bot API could be made for "
                 << std::chrono::duration_cast<std::chrono::seconds>(unreachableLimit).count()
                 << " s; its address may have changed, ending so that it is resolved again";
      status = EXIT_TRY_AGAIN;
      break;
    }
  }
  if (observer) observer->stopping();
  finish();
  return status;
}

// Answers still in flight get a second from the stop, then count as handled all the same; the
// confirmation gets the rest of STOP_LIMIT. Without it the last batch would be fetched and handled
// again after a restart.
void RunLoop::finish() {
  const auto stopped = stopSeen.value_or(Clock::now());
  const auto left = [](Clock::time_point until) {
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()));
  };
  manager.finishTransfers(left(stopped + ANSWERS_AT_STOP));
  try {
    manager.confirmUpdates(left(stopped + STOP_LIMIT));
  } catch (const std::exception& e) {
    Log::error << "confirming the handled updates failed: " << e.what();
  }
}

void RunLoop::pollOnce() {
  const auto started = Clock::now();
  try {
    if (manager.getUpdates()) {
      if (observer) observer->pollSucceeded(manager.lastPollSize());
      pollWorked(started);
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
    unreachableSince.reset();
    pollFailed(Log::ERROR, std::string("the poll failed: ") + e.what(), 0);
  }
}

void RunLoop::pollWorked(Clock::time_point started) {
  // WARN, so that log.txt, which holds the failure, also shows its end. The outage ended when the poll
  // that worked went out: a quiet service holds that poll for its whole timeout.
  if (failingSince)
    Log::warn << "polling works again after " << spoken(started - *failingSince) << " (" << backoff.failureCount()
              << " failed poll" << (backoff.failureCount() == 1 ? "" : "s") << ")";
  backoff.succeeded();
  lastReported.clear();
  failingSince.reset();
  unreachableSince.reset();
  // The service holds an empty poll for its timeout; one that answers at once ignores it, and
  // would be polled as fast as it answers.
  if (manager.lastPollSize() == 0 && Clock::now() - started < EMPTY_AT_ONCE) sleepUnlessStopped(EMPTY_AT_ONCE);
}

void RunLoop::noteConnection(const TelegramAPI::Failure& failure) {
  if (!failure.noConnection)
    unreachableSince.reset();
  else if (!unreachableSince)
    unreachableSince = Clock::now();
}

void RunLoop::pollFailed(Log::Level level, const std::string& what, int64_t retryAfter) {
  if (!failingSince) failingSince = Clock::now();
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

void RunLoop::sleepUnlessStopped(std::chrono::milliseconds pause) {
  const auto until = Clock::now() + pause;
  // Answers in flight move on during the pause.
  while (!stopping() && Clock::now() < until) {
    if (observer) observer->looping();
    manager.driveTransfers(std::min(STOP_CHECK, std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now())));
  }
}
