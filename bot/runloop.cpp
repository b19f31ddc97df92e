#include "runloop.h"

#include <algorithm>

#include "Log.h"

namespace {

// A duration for a person: "3 s", "15 min 3 s", "2 h 5 min".
std::string spoken(std::chrono::steady_clock::duration d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

}  // namespace

RunLoop::RunLoop(TelegramAPI::Manager& manager, const volatile std::sig_atomic_t& running,
                 std::chrono::milliseconds unreachableLimit)
    : loop(manager), unreachableLimit(unreachableLimit) {
  loop.stopWhen([&running] { return !running; });
  loop.setPollObserver([this](const TelegramAPI::PollEnded& ended) { pollEnded(ended); });
  loop.setStopObserver([this] {
    if (observer) observer->stopping();
  });
}

void RunLoop::setObserver(RunObserver* watcher, std::chrono::milliseconds lookEvery) {
  observer = watcher;
  if (observer)
    loop.setHeartbeat(lookEvery, [this] { observer->looping(); });
  else
    loop.setHeartbeat(lookEvery, {});
}

int RunLoop::run() {
  try {
    loop.run();
  } catch (const std::exception& e) {
    Log::error << "the run ended on an error: " << e.what();
  }
  return status;
}

void RunLoop::pollEnded(const TelegramAPI::PollEnded& ended) {
  if (ended.ok) {
    if (observer) observer->pollSucceeded(ended.updates);
    // WARN, so that log.txt, which holds the failure, also shows its end. The outage ended when the
    // poll that worked went out: a quiet service holds that poll for its whole timeout.
    if (failingSince)
      Log::warn << "polling works again after " << spoken(ended.started - *failingSince) << " (" << failedPolls
                << " failed poll" << (failedPolls == 1 ? "" : "s") << ")";
    failedPolls = 0;
    lastReported.clear();
    failingSince.reset();
    unreachableSince.reset();
    return;
  }
  if (!failingSince) failingSince = Clock::now();
  ++failedPolls;
  const std::string what = ended.failure.describe();
  if (observer) observer->pollFailed(what);
  // The same answer again during a pause is not news; a different one is. An answer that is not the
  // Bot API's (a front's error page) is an ERROR, and so is a second program polling with the same
  // token (409): neither mends itself.
  if (what != lastReported) {
    const bool conflict = ended.failure.kind == TelegramAPI::Failure::REFUSED && ended.failure.errorCode == 409;
    const Log::Level level =
        ended.failure.kind == TelegramAPI::Failure::MALFORMED || conflict ? Log::ERROR : Log::WARN;
    Log::Entry(level) << "polling failed, " << what << "; next poll in "
                      << std::chrono::duration_cast<std::chrono::seconds>(ended.pause).count() << " s";
    lastReported = what;
  }
  noteConnection(ended.failure);
  if (unreachableSince && Clock::now() - *unreachableSince >= unreachableLimit) {
    Log::error << "no connection to the Bot API could be made for "
               << std::chrono::duration_cast<std::chrono::seconds>(unreachableLimit).count()
               << " s; its address may have changed, ending so that it is resolved again";
    status = EXIT_TRY_AGAIN;
    loop.stop();
  }
}

void RunLoop::noteConnection(const TelegramAPI::Failure& failure) {
  if (!failure.noConnection)
    unreachableSince.reset();
  else if (!unreachableSince)
    unreachableSince = Clock::now();
}
