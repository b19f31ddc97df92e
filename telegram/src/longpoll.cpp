#include "longpoll.h"

#include <algorithm>
#include <vector>

#include "Log.h"
#include "calllimits.h"
#include "percentencoding.h"

namespace TelegramAPI {

namespace {

// The numbers after each "update_id" key of a body that is not JSON as a whole. The key can't be
// forged by a user's text, where its quotes would stand escaped.
std::vector<int64_t> rawUpdateIds(const std::string& body) {
  static const std::string KEY = "\"update_id\"";
  std::vector<int64_t> ids;
  for (size_t at = body.find(KEY); at != std::string::npos; at = body.find(KEY, at + 1)) {
    size_t i = at + KEY.size();
    while (i < body.size() && (body[i] == ' ' || body[i] == ':')) ++i;
    int64_t id = 0;
    size_t digits = 0;
    for (; i < body.size() && body[i] >= '0' && body[i] <= '9' && digits < 18; ++i, ++digits)
      id = id * 10 + (body[i] - '0');
    if (digits > 0 && digits < 18) ids.push_back(id);
  }
  return ids;
}

Failure malformed(long httpStatus, std::string why) {
  Failure failure;
  failure.kind = Failure::MALFORMED;
  failure.httpStatus = httpStatus;
  failure.description = std::move(why);
  return failure;
}

}  // namespace

std::string LongPoll::address(const Routing& routing) const {
  std::string path = "getUpdates?timeout=60&offset=" + std::to_string(lastUpdate + 1);
  if (oneAtATimeThrough) path += "&limit=1";
  if (routing.asksForKinds()) path += "&allowed_updates=" + percentEncoded(routing.allowedUpdates().dump());
  return path;
}

LongPoll::Polled LongPoll::poll(Calls& calls, Routing& routing) {
  const int64_t asked = lastUpdate;
  Calls::Answer answer = calls.fetch(address(routing), LONG_POLL_TIMEOUT_S, MAX_POLL_ANSWER_BYTES, true,
                                     std::chrono::seconds(2 * LONG_POLL_TIMEOUT_S));
  Polled polled;
  polled.failure = std::move(answer.outcome.failure);
  if (!answer.outcome.ok) {
    if (polled.failure.kind == Failure::MALFORMED && !json::accept(answer.body)) {
      std::optional<Polled> passed = passUnparsable(answer.body);
      if (!passed) return polled;
      if (passed->ok) confirmedThrough = asked;
      passed->failure.httpStatus = polled.failure.httpStatus;
      return *passed;
    }
    return polled;
  }
  confirmedThrough = asked;
  const json& batch = answer.outcome.result;
  if (!batch.is_array()) {
    polled.failure = malformed(polled.failure.httpStatus, std::string("the result is ") + batch.type_name() +
                                                              ", not an array of updates");
    return polled;
  }
  polled.updates = batch.size();
  polled.ok = handleBatch(batch, calls, routing, polled.failure);
  // Past every update of the answer that was not JSON, or none is left: whole batches again.
  if (oneAtATimeThrough && (batch.empty() || lastUpdate >= *oneAtATimeThrough)) oneAtATimeThrough.reset();
  return polled;
}

// A body that is not JSON as a whole (a lone surrogate escape, a byte that is no UTF-8) would come
// back at the same offset for ever, and with it every good update it holds. The first such answer
// makes the poll ask for one update at a time, at once: the good ones come through, and the answer
// that is still not JSON holds the bad one alone, which is passed by its id. Nothing when the body
// holds no update at all.
std::optional<LongPoll::Polled> LongPoll::passUnparsable(const std::string& body) {
  const std::vector<int64_t> ids = rawUpdateIds(body);
  if (ids.empty()) return std::nullopt;
  Polled polled;
  polled.updates = ids.size();
  if (!oneAtATimeThrough) {
    oneAtATimeThrough = *std::max_element(ids.begin(), ids.end());
    Log::note << "the Bot API's answer holding " << ids.size() << " update" << (ids.size() == 1 ? "" : "s")
              << " is not valid JSON; asking for one update at a time";
    polled.ok = true;
    return polled;
  }
  // A service that ignores the limit: which of them is bad can't be told, and none may be lost.
  if (ids.size() > 1) {
    polled.failure = malformed(0, "the answer is not valid JSON and holds " + std::to_string(ids.size()) +
                                      " updates though one was asked for; none is skipped");
    return polled;
  }
  Log::error << "skipped update " << ids[0] << ": the Bot API's answer holding it is not valid JSON";
  lastUpdate = ids[0];
  oneAtATimeThrough.reset();
  polled.ok = true;
  return polled;
}

// The next offset follows the last update of the batch, whatever earlier ids were: after a quiet
// week the service starts again from a random, possibly lower id. False when a batch held updates
// but none whose id can be confirmed, so the caller pauses instead of fetching them again at once,
// or (INTERRUPTED) when a stop came before the first of them.
bool LongPoll::handleBatch(const json& batch, Calls& calls, Routing& routing, Failure& failure) {
  bool moved = batch.empty(), stopped = false;
  for (const auto& update : batch) {
    // A pending stop ends the batch after the update in hand; the rest stays unconfirmed.
    if (calls.stopAsked()) {
      stopped = true;
      break;
    }
    Routing::guarded([&] {
      const int64_t id = Routing::updateIdOf(update);
      // Counted as seen before routing, so an update that fails is not fetched again.
      lastUpdate = id;
      moved = true;
      routing.route(update);
    });
  }
  if (!moved) {
    failure = malformed(failure.httpStatus, stopped ? "" : "no update of the batch can be confirmed");
    if (stopped) failure.kind = Failure::INTERRUPTED;
  }
  return moved;
}

bool LongPoll::confirm(Calls& calls, std::chrono::milliseconds limit) {
  if (lastUpdate == confirmedThrough) return true;
  const int64_t through = lastUpdate;
  const std::string path = "getUpdates?offset=" + std::to_string(through + 1) + "&limit=1&timeout=0";
  const Calls::Answer answer = calls.fetch(path, CONFIRMATION_TIMEOUT_S, MAX_ANSWER_BYTES, false, limit);
  if (!answer.outcome.ok) {
    Log::warn << "the updates handled before offset " << through + 1 << " were not confirmed ("
              << answer.outcome.failure.describe() << "); after a restart they may be handled again";
    return false;
  }
  confirmedThrough = through;
  return true;
}

}  // namespace TelegramAPI
