/*
 * Builds the object through which a program calls the Bot API, and runs its synchronous calls.
 * Construction sets up routing and polling, creates the client, then tests the token, so a
 * finished object has already read its own account into botuser. The synchronous calls made later
 * go through perform, which throws once the client is released and leaves the failure state of the
 * latest call in last; the boolean and JSON wrappers build on it.
 */
#include "telegram/manager.h"

#include "calls.h"
#include "envelope.h"
#include "longpoll.h"
#include "percentencoding.h"
#include "routing.h"

namespace TelegramAPI {

Manager::Manager(const std::string& apitoken) : Manager(apitoken, "") {}

Manager::Manager(const std::string& apitoken, const std::string& baseurl, const std::string& cafile, size_t concurrency,
                 const std::string& proxy, CallDeadlines deadlines)
    : routing(std::make_unique<Routing>(*this, botuser)), polling(std::make_unique<LongPoll>()) {
  // Checked before the client is created, so 0 or MAX_CONCURRENCY + 1 throws with no request sent.
  if (concurrency < 1 || concurrency > MAX_CONCURRENCY)
    throw Exception("requests in flight must be 1 to " + std::to_string(MAX_CONCURRENCY));
  calls = std::make_unique<Calls>(apitoken, baseurl, cafile, concurrency, proxy, deadlines.call, deadlines.stalled);
  testToken();
}

// Defaulted here because unique_ptr can destroy Calls, LongPoll and Routing only where their types
// are complete.
Manager::~Manager() = default;

TokenTestFailed::TokenTestFailed(Failure failure)
    : Exception("Test-Reqest failed!", "getMe"), why(std::move(failure)) {}

// An answer that is not a bot's account says from where it came: often something else answers at a
// mistyped address.
void Manager::testToken() {
  Outcome outcome = calls->call("getMe", "", true, false);
  if (outcome.ok) {
    std::string problem;
    try {
      problem = notABotAccount(outcome.result);
      if (problem.empty()) botuser = outcome.result.get<User>();
    } catch (const json::exception& e) {
      problem = describeJsonError(e);
    }
    // An answer that arrived but names no bot becomes a failure here, so both cases leave by the
    // one throw below.
    if (!problem.empty()) {
      outcome.ok = false;
      outcome.failure.kind = Failure::MALFORMED;
      outcome.failure.description = NOT_THE_BOT_API + " (" + problem + ")";
    }
  }
  if (outcome.ok) return;
  // The host goes right behind the fixed prefix, before the bracketed problem. The description
  // must begin with that prefix: insert throws std::out_of_range on a shorter text.
  if (outcome.failure.kind == Failure::MALFORMED)
    outcome.failure.description.insert(NOT_THE_BOT_API.size(), " from " + calls->serviceHost());
  calls.reset();
  throw TokenTestFailed(outcome.failure);
}

void Manager::keepResolvedAddresses() { calls->keepResolvedAddresses(); }

std::string Manager::escape(const std::string& in) { return percentEncoded(in); }

Outcome Manager::perform(const std::string& method, const std::string& post, bool log, Deadline deadline) {
  if (!calls) throw Exception("HTTPS client was released", method);
  Outcome outcome = calls->call(method, post, log, true, deadline);
  last = outcome.failure;
  return outcome;
}

bool Manager::performForBool(const std::string& method, const std::string& post) {
  Outcome outcome = perform(method, post, true);
  // get<bool> throws on any other type, so such a result is made a failure first. perform stored
  // last before this check, hence the second copy. A plain false result also returns false, but
  // without a failure in last.
  if (outcome.ok && !outcome.result.is_boolean()) {
    resultUnusable(outcome, method, std::string("the result is ") + outcome.result.type_name() + ", not a boolean");
    last = outcome.failure;
  }
  return outcome.ok && outcome.result.get<bool>();
}

bool Manager::request(const std::string& url, json& result, const std::string& post, bool log) {
  Outcome outcome = perform(url, post, log);
  // On failure the caller's result keeps its earlier value.
  if (outcome.ok) result = std::move(outcome.result);
  return outcome.ok;
}

void Manager::adjustHandles(std::function<void(void*)> adjust) {
  calls->adjustHandles([adjust = std::move(adjust)](CURL* handle) { adjust(handle); });
}

int64_t Manager::lastUpdate() const { return polling->lastSeen(); }

Outcome Manager::call(const std::string& method, const std::string& post, Deadline deadline) {
  return perform(method, post, true, deadline);
}

}  // namespace TelegramAPI
