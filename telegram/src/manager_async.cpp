// Requests in flight together: the asynchronous calls and the long poll among them.
#include <optional>

#include "Log.h"
#include "calllimits.h"
#include "calllog.h"
#include "envelope.h"
#include "telegram/manager.h"
#include "transfers.h"

namespace TelegramAPI {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting loop looks at the poll interrupt; a signal usually wakes it at once.
constexpr std::chrono::milliseconds INTERRUPT_CHECK{1000};
// How long a call waits for room once a stop is pending, before it abandons the oldest request.
constexpr std::chrono::milliseconds ROOM_WAIT_WHEN_STOPPING{1000};

}  // namespace

void Manager::requestAsync(const std::string& method, const std::string& post, Completion done) {
  if (!transfers) throw Exception("HTTPS client was released", method);
  makeRoom();
  logCall(method, post);
  transfers->start(BASEURL + method, post, SHORT_CALL_TIMEOUT_S, MAX_ANSWER_BYTES,
                   [this, method, done = std::move(done)](const Transfers::Ended& e) {
                     const Outcome outcome = outcomeOf(e.handle, e.code, e.answer, method);
                     if (outcome.failure.retryAfter > 0)
                       transfers->holdUntil(Clock::now() + std::chrono::seconds(outcome.failure.retryAfter));
                     if (!done) return;
                     try {
                       done(outcome);
                     } catch (const std::exception& error) {
                       Log::error << "Exception while completing " << method << ": " << error.what();
                     } catch (...) {
                       Log::error << "uncatchable Error occoured, while completing " << method;
                     }
                   });
}

// A stop that is pending must not wait for a full window of slow answers.
void Manager::makeRoom() {
  std::optional<Clock::time_point> stopSeen;
  while (!transfers->hasRoom()) {
    if (pollInterrupt && pollInterrupt()) {
      if (!stopSeen) stopSeen = Clock::now();
      if (Clock::now() - *stopSeen >= ROOM_WAIT_WHEN_STOPPING) {
        transfers->abandon(transfers->oldest());
        continue;
      }
    }
    transfers->drive(INTERRUPT_CHECK);
  }
}

bool Manager::awaitPoll(const std::string& url, std::string& body) {
  if (!transfers) throw Exception("HTTPS client was released", url);
  makeRoom();
  bool ended = false, whole = false;
  const Transfers::Id poll = transfers->start(BASEURL + url, "", LONG_POLL_TIMEOUT_S, MAX_POLL_ANSWER_BYTES, [&](const Transfers::Ended& e) {
    ended = true;
    whole = received(e.handle, e.code, e.answer, url, failure, false);
    if (whole) body = std::move(e.answer.text);
  });
  while (!ended) {
    if (pollInterrupt && pollInterrupt()) {
      transfers->abandon(poll);
      break;
    }
    transfers->drive(INTERRUPT_CHECK);
  }
  return whole;
}

void Manager::driveTransfers(std::chrono::milliseconds wait) {
  if (transfers) transfers->drive(wait);
}

bool Manager::finishTransfers(std::chrono::milliseconds limit) {
  if (!transfers) return true;
  const auto until = Clock::now() + limit;
  for (auto now = Clock::now(); transfers->count() > 0 && now < until; now = Clock::now())
    transfers->drive(std::chrono::ceil<std::chrono::milliseconds>(until - now));
  const size_t left = transfers->count();
  if (left == 0) return true;
  Log::warn << "abandoned " << left << " request" << (left == 1 ? "" : "s") << " still in flight after "
            << limit.count() << " ms";
  while (transfers->count() > 0) transfers->abandon(transfers->oldest());
  return false;
}

size_t Manager::transfersInFlight() const { return transfers ? transfers->count() : 0; }

}  // namespace TelegramAPI
