#include "longpoll.h"

#include <algorithm>
#include <vector>

#include "Log.h"
#include "calllimits.h"
#include "percentencoding.h"
#include "updatesplit.h"

namespace TelegramAPI {

namespace {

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
    const bool tooLarge = polled.failure.transport == Failure::Transport::TOO_LARGE;
    // An answer that is JSON but past the bounds may be so by one update, or hold too many: split,
    // only what is past them is passed.
    const bool parsable =
        polled.failure.kind != Failure::MALFORMED || (!pastJsonBounds(answer.body) && json::accept(answer.body));
    if (!tooLarge && parsable) return polled;
    size_t whole = 0;
    const SplitAnswer split = splitUpdates(answer.body, [&](std::string_view) { ++whole; });
    if (!split.envelope || (whole == 0 && !split.cut)) return polled;
    confirmedThrough = asked;
    polled = handleSplit(answer.body, split, calls, routing, polled.failure.httpStatus);
    tellUntold();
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
  tellUntold();
  // Past every update of the answer that was too large, or none is left: whole batches again.
  if (oneAtATimeThrough && (batch.empty() || lastUpdate >= *oneAtATimeThrough)) oneAtATimeThrough.reset();
  return polled;
}

// An answer that is not JSON as a whole (a lone surrogate escape, a byte that is no UTF-8 in one
// update) would come back at the same offset for ever, and with it every good update it holds:
// each update is parsed on its own and a bad one is passed by its id, whatever the service does
// with limit. An answer cut at the size limit holds its first updates whole: they are handled, and
// the next polls ask for one update at a time until past the one it was cut in, which is passed
// when it comes first and is still too large.
LongPoll::Polled LongPoll::handleSplit(std::string_view body, const SplitAnswer& split, Calls& calls, Routing& routing,
                                       long httpStatus) {
  Polled polled;
  bool moved = false, stopped = false;
  const auto pass = [&](std::string_view text, const std::string& why) {
    const std::optional<int64_t> id = updateIdIn(text);
    if (id) {
      lastUpdate = *id;
      moved = true;
    }
    tell(id ? "skipped update " + std::to_string(*id) + ": " + why
            : "skipped an update without a readable update_id: " + why);
  };
  splitUpdates(body, [&](std::string_view text) {
    ++polled.updates;
    if (stopped || (stopped = calls.stopAsked())) return;
    // Nothing to route, and millions of them would each cost the exception that says so.
    if (!holdsUpdateId(text)) return pass(text, "it holds none");
    const json update = parseJson(text, false);
    if (!update.is_discarded()) {
      moved |= routeOne(update, routing);
      return;
    }
    if (const int bound = pastJsonBounds(text))
      pass(text, "it is " + jsonBoundPassed(bound));
    else
      pass(text, "the Bot API's answer holding it is not valid JSON");
  });
  const bool noneWhole = polled.updates == 0;
  if (split.cut) ++polled.updates;
  if (split.cut && !stopped) {
    if (noneWhole) {
      pass(*split.cut, "it came in an answer larger than " + std::to_string(MAX_POLL_ANSWER_BYTES >> 20) + " MiB");
      oneAtATimeThrough.reset();
    } else if (!oneAtATimeThrough) {
      oneAtATimeThrough = updateIdIn(*split.cut).value_or(lastUpdate + 1);
      Log::note << "the Bot API sent an answer larger than " << (MAX_POLL_ANSWER_BYTES >> 20)
                << " MiB; asking for one update at a time";
      moved = true;
    }
  }
  polled.ok = moved;
  if (!moved) {
    polled.failure = malformed(httpStatus, stopped ? "" : "no update of the answer can be confirmed");
    if (stopped) polled.failure.kind = Failure::INTERRUPTED;
  }
  return polled;
}

// Counted as seen before routing, so an update that fails is not fetched again. False when its id
// can't be confirmed.
bool LongPoll::routeOne(const json& update, Routing& routing) {
  bool seen = false;
  const std::string failure = routing.failureOf(update, [&] {
    lastUpdate = Routing::updateIdOf(update);
    seen = true;
    routing.route(update);
  });
  if (!failure.empty()) tell(failure);
  return seen;
}

// One answer may hold millions of updates that fail: the first few are told, the others counted
// in one line once the answer is handled.
void LongPoll::tell(const std::string& line) {
  if (++failed <= TOLD_PER_ANSWER)
    Log::error << line;
  else
    lastUntold = line;
}

void LongPoll::tellUntold() {
  if (failed > TOLD_PER_ANSWER)
    Log::error << failed - TOLD_PER_ANSWER
               << " more updates of the answer failed or were skipped, the last: " << lastUntold;
  failed = 0;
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
    moved |= routeOne(update, routing);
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
