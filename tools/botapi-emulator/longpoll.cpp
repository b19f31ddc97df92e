// The update queue and getUpdates: confirmation by offset, offsets in the future, allowed_updates and
// the long poll that waits for the next update.
#include <algorithm>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "impl.h"

namespace emulator {

using detail::Answer;
using detail::Params;

namespace {

// Sent from two places in getUpdates: on entry, and again after the wait in case a webhook was set
// meanwhile.
constexpr const char* kWebhookActive =
    "Conflict: can't use getUpdates method while webhook is active; use deleteWebhook to delete the webhook first";

// The update kinds the service knows.
const std::set<std::string>& knownKinds() {
  static const std::set<std::string> kinds{"business_connection",
                                           "business_message",
                                           "callback_query",
                                           "channel_post",
                                           "chat_boost",
                                           "chat_join_request",
                                           "chat_member",
                                           "chosen_inline_result",
                                           "deleted_business_messages",
                                           "edited_business_message",
                                           "edited_channel_post",
                                           "edited_message",
                                           "inline_query",
                                           "message",
                                           "message_reaction",
                                           "message_reaction_count",
                                           "my_chat_member",
                                           "poll",
                                           "poll_answer",
                                           "pre_checkout_query",
                                           "purchased_paid_media",
                                           "removed_chat_boost",
                                           "shipping_query"};
  return kinds;
}

// The kinds sent when no list, or an empty one, was given.
bool sentByDefault(const std::string& kind) {
  return kind != "chat_member" && kind != "message_reaction" && kind != "message_reaction_count";
}

// Needs an integer update_id, which queueLocked makes sure of for everything in pending.
int64_t idOf(const json& update) { return update["update_id"].get<int64_t>(); }

// Whether the allowed_updates list lets the update through; decided by its first known kind.
bool wanted(const json& update, const json& allowed) {
  for (const auto& [key, value] : update.items()) {
    // Keys such as update_id are passed over; an update without any known kind gets through at the
    // end.
    if (!knownKinds().count(key)) continue;
    // An empty list means the defaults, not "nothing": chat_member is dropped here, but passes
    // once a list names it.
    if (allowed.is_null() || allowed.empty()) return sentByDefault(key);
    return std::find(allowed.begin(), allowed.end(), key) != allowed.end();
  }
  return true;
}

}  // namespace

int64_t BotApi::Impl::queueLocked(json update) {
  // Checked before any state changes, so a throw leaves the ids and the queue as they were.
  if (!update.is_object()) throw std::invalid_argument("an update must be a JSON object");
  int64_t id;
  // An integer id given by the caller is kept and numbering goes on from it: after 50 comes 51.
  // Any other update_id is overwritten.
  if (update.contains("update_id") && update["update_id"].is_number_integer()) {
    id = update["update_id"].get<int64_t>();
  } else {
    id = nextUpdateId;
    update["update_id"] = id;
  }
  // At the largest int64_t the counter stays put, since adding one would overflow.
  if (id < std::numeric_limits<int64_t>::max()) nextUpdateId = id + 1;
  // Set before the filter, so even a dropped update uses up its id and moves the bound that
  // getUpdates sets for future offsets.
  newestId = id;
  if (!wanted(update, allowed)) return id;  // dropped as the service drops kinds the client did not ask for
  // Only updates that passed the filter get here, so a dropped inline query can't be answered.
  // String and number ids are both stored as text, the form answerInlineQuery looks them up in.
  if (update.contains("inline_query") && update["inline_query"].is_object()) {
    const json& qid = update["inline_query"].value("id", json());
    auto now = std::chrono::steady_clock::now();
    if (qid.is_string())
      liveQueries[qid.get<std::string>()] = now;
    else if (qid.is_number())
      liveQueries[qid.dump()] = now;
  }
  // Keeps pending ascending when ids arrive out of order; an equal id goes behind those already
  // there.
  auto pos = std::upper_bound(pending.begin(), pending.end(), id, [](int64_t v, const json& u) { return v < idOf(u); });
  pending.insert(pos, std::move(update));
  updatesCv.notify_all();
  return id;
}

// Returning an update does not remove it: it comes again until a later offset confirms it. The
// parameters are parsed before mu is taken, so a malformed list neither ends a held poll nor
// replaces the stored list.
Answer BotApi::Impl::getUpdates(const Params& p) {
  int64_t offset = detail::intParam(p, "offset", 0);
  int64_t limit = std::clamp<int64_t>(detail::intParam(p, "limit", 100), 1, 100);
  int64_t timeout = std::clamp<int64_t>(detail::intParam(p, "timeout", 0), 0, 50);
  std::optional<json> kinds;
  if (const std::string* text = detail::find(p, "allowed_updates")) {
    kinds = detail::parseJson(*text);
    if (!kinds || !kinds->is_array()) return detail::badRequest("can't parse allowed updates JSON array");
  }
  std::unique_lock lock(mu);
  if (webhook) return detail::refuse(409, kWebhookActive);
  // The newest ticket owns the queue. A held call compares its own ticket with pollTicket when it
  // wakes and gives way if they differ.
  uint64_t ticket = ++pollTicket;
  updatesCv.notify_all();  // ends an older held poll with 409
  // The list stays in force for later calls that give none, and it also filters what is already
  // queued.
  if (kinds) {
    allowed = std::move(*kinds);
    std::erase_if(pending, [&](const json& u) { return !wanted(u, allowed); });
  }
  // With newestId 5, offset 16 is in the future, while 15 still confirms everything below it. The
  // first test keeps newestId + 10 from overflowing.
  const bool inFuture = newestId <= std::numeric_limits<int64_t>::max() - 10 && offset > newestId + 10;
  if (inFuture) {
    offset = 0;  // as if none was given: from the oldest unconfirmed update, confirming nothing
  } else if (offset > 0) {
    confirmed = offset;
    std::erase_if(pending, [&](const json& u) { return idOf(u) < offset; });
  } else if (offset < 0) {
    // Counts from the end of the queue; what lies before is forgotten.
    size_t keep = static_cast<size_t>(-std::max<int64_t>(offset, -1'000'000));
    // With 7, 8 and 9 pending, offset -1 keeps only 9. The cap on the offset above keeps its
    // negation in range, and confirmed is left alone.
    if (pending.size() > keep) pending.erase(pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(keep));
    offset = 0;
  }
  // Evaluated with mu held. It reads offset as adjusted above, so a future or negative offset
  // waits for any update with an id of 0 or more.
  auto ready = [&] {
    return stopping || ticket != pollTicket || webhook ||
           std::any_of(pending.begin(), pending.end(), [&](const json& u) { return idOf(u) >= offset; });
  };
  if (timeout > 0 && !ready()) {
    // Counts only calls that really wait, which is what waitForPoll looks for. wait_for releases
    // mu, so updates can be queued meanwhile.
    ++polling;
    requestsCv.notify_all();
    updatesCv.wait_for(lock, std::chrono::seconds(timeout), ready);
    --polling;
  }
  // A timeout or a stop passes both checks and is answered with what is pending, possibly an empty
  // array.
  if (webhook) return detail::refuse(409, kWebhookActive);
  if (ticket != pollTicket)
    return detail::refuse(
        409, "Conflict: terminated by other getUpdates request; make sure that only one bot instance is running");
  json result = json::array();
  // pending is ascending, so the limit keeps the oldest updates and leaves the rest for the next
  // call.
  for (const json& u : pending) {
    if (static_cast<int64_t>(result.size()) >= limit) break;
    if (idOf(u) >= offset) result.push_back(u);
  }
  return detail::ok(result);
}

int64_t BotApi::queueUpdate(json update) {
  std::lock_guard lock(impl_->mu);
  return impl_->queueLocked(std::move(update));
}

// Affects only updates queued without an id of their own; newestId moves when the next one is
// queued.
void BotApi::setNextUpdateId(int64_t id) {
  std::lock_guard lock(impl_->mu);
  impl_->nextUpdateId = id;
}

int64_t BotApi::queueInlineQuery(const std::string& text, int64_t fromId, std::string* queryId) {
  std::lock_guard lock(impl_->mu);
  // The first id is 4000000000000000001. It is stored and handed out even if the update is then
  // dropped by allowed_updates.
  std::string id = std::to_string(4'000'000'000'000'000'000ULL + ++impl_->queryCounter);
  impl_->lastQueryId = id;
  if (queryId) *queryId = id;
  json from{{"id", fromId},
            {"is_bot", false},
            {"first_name", "Test"},
            {"username", "user" + std::to_string(fromId)},
            {"language_code", "en"}};
  return impl_->queueLocked(
      {{"inline_query", {{"id", id}, {"from", from}, {"query", text}, {"offset", ""}, {"chat_type", "sender"}}}});
}

int64_t BotApi::queueMessage(const std::string& text, int64_t chatId) {
  std::lock_guard lock(impl_->mu);
  Impl& d = *impl_;
  // In a private chat the sender's id equals the chat's; a group message comes from user 1001.
  int64_t userId = chatId > 0 ? chatId : 1001;
  json chat = chatId > 0 ? json{{"id", chatId}, {"type", "private"}, {"first_name", "Test"}}
                         : json{{"id", chatId}, {"type", "group"}, {"title", "Test group"}};
  // Shares its numbering with newMessage, and the key has the form chatFor builds for a numeric
  // chat_id, so deleteMessage can delete this message too.
  int64_t messageId = d.nextMessageId++;
  d.messages[messageId] = std::to_string(chatId);
  json message{{"message_id", messageId},
               {"from", {{"id", userId}, {"is_bot", false}, {"first_name", "Test"}, {"language_code", "en"}}},
               {"chat", chat},
               {"date", static_cast<int64_t>(std::time(nullptr))},
               {"text", text}};
  // For "/start abc" the entity covers "/start", length 6; without a blank it covers the whole
  // text.
  if (!text.empty() && text[0] == '/') {
    std::string word = text.substr(0, text.find_first_of(" \n\t"));
    message["entities"] =
        json::array({{{"type", "bot_command"}, {"offset", 0}, {"length", detail::utf16Length(word)}}});
  }
  return d.queueLocked({{"message", message}});
}

// Updates already queued stay, but answering their queries now fails as for an unknown id.
void BotApi::expireInlineQueries() {
  std::lock_guard lock(impl_->mu);
  impl_->liveQueries.clear();
}

std::string BotApi::lastInlineQueryId() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lastQueryId;
}

// The last positive offset that was not in the future; 0 until there is one.
int64_t BotApi::confirmedOffset() const {
  std::lock_guard lock(impl_->mu);
  return impl_->confirmed;
}

size_t BotApi::pendingUpdates() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pending.size();
}

// True at once if a poll is already held, false if none is by the timeout. A getUpdates call
// answered without waiting does not count.
bool BotApi::waitForPoll(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->requestsCv.wait_for(lock, timeout, [&] { return impl_->polling > 0; });
}

json BotApi::allowedUpdates() const {
  std::lock_guard lock(impl_->mu);
  return impl_->allowed;
}

}  // namespace emulator
