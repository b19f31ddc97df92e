// The Bot API methods besides getUpdates: what each accepts and what it answers.
#include <algorithm>
#include <cctype>
#include <ctime>

#include "impl.h"

namespace emulator {

using detail::Answer;
using detail::badRequest;
using detail::find;
using detail::ok;
using detail::Params;

namespace {

// One text for a query that is unknown, already answered or expired.
constexpr const char* kQueryInvalid =
    "Bad Request: query is too old and response timeout expired or query ID is invalid";

// A chat for chat_id: a number or "@username". Sets `key` to the chat's identity.
std::optional<json> chatFor(const Params& p, std::string& key) {
  const std::string* v = find(p, "chat_id");
  // Callers turn nullopt into "chat not found".
  if (!v || v->empty()) return std::nullopt;
  if ((*v)[0] == '@') {
    std::string name = v->substr(1);
    bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    if (!valid) return std::nullopt;
    // The key, not the id, tells channels apart, since every username gets the same id below.
    // Lower case makes "@News" and "@news" one chat.
    key = detail::lower(*v);
    return json{{"id", -1001000000001}, {"type", "channel"}, {"title", name}, {"username", name}};
  }
  auto id = detail::toInt(*v);
  if (!id || *id == 0) return std::nullopt;
  key = std::to_string(*id);
  if (*id > 0) return json{{"id", *id}, {"type", "private"}, {"first_name", "Test"}};
  // -1000000000000 and below is a supergroup, -5 a plain group.
  return json{{"id", *id}, {"type", *id <= -1000000000000 ? "supergroup" : "group"}, {"title", "Test group"}};
}

}  // namespace

// Must not lock mu, because newMessage calls it with mu held.
json BotApi::Impl::botUser() const {
  return {{"id", botId}, {"is_bot", true}, {"first_name", "Quorvel Test"}, {"username", opt.botUsername}};
}

// Callers finish their checks first, so a refused send uses up no message id, and they must not
// hold mu. The key recorded here is what deleteMessage compares.
json BotApi::Impl::newMessage(const json& chat, const std::string& key) {
  std::lock_guard lock(mu);
  int64_t id = nextMessageId++;
  messages[id] = key;
  return {{"message_id", id}, {"date", static_cast<int64_t>(std::time(nullptr))}, {"chat", chat}, {"from", botUser()}};
}

Answer BotApi::Impl::getMe(const Params&) {
  json user = botUser();
  user["can_join_groups"] = true;
  user["can_read_all_group_messages"] = false;
  user["supports_inline_queries"] = true;
  return ok(user);
}

Answer BotApi::Impl::setMyCommands(const Params& p) {
  const std::string* text = find(p, "commands");
  if (!text) return badRequest("parameter \"commands\" is required");
  auto list = detail::parseJson(*text);
  if (!list) return badRequest("can't parse commands JSON object");
  if (!list->is_array()) return badRequest("field \"commands\" must be an Array");
  if (list->size() > 100) return badRequest("too many commands");
  // Filled completely before commands is replaced, so one bad entry leaves the old list in force.
  // An empty array clears it.
  json stored = json::array();
  for (const json& c : *list) {
    if (!c.is_object()) return badRequest("field \"commands\" must contain objects");
    if (!c.contains("command") || !c["command"].is_string()) return badRequest("Can't find field \"command\"");
    if (!c.contains("description") || !c["description"].is_string())
      return badRequest("Can't find field \"description\"");
    std::string name = c["command"].get<std::string>();
    // Strips one slash: "/start" is stored as "start", while "//start" is refused below.
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    bool nameOk = !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char ch) {
      return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
    });
    if (!nameOk) return badRequest("BOT_COMMAND_INVALID");
    std::string description = c["description"].get<std::string>();
    // Measured in UTF-16 units, so 128 emoji of two units each just fit.
    size_t units = detail::utf16Length(description);
    if (units == 0 || units > 256) return badRequest("BOT_COMMAND_DESCRIPTION_INVALID");
    stored.push_back({{"command", name}, {"description", description}});
  }
  std::lock_guard lock(mu);
  commands = stored;
  return ok(true);
}

Answer BotApi::Impl::getMyCommands(const Params&) {
  std::lock_guard lock(mu);
  return ok(commands);
}

// The query is looked up last, so a request refused for its results or its start parameter leaves
// it live for another try.
Answer BotApi::Impl::answerInlineQuery(const Params& p) {
  json results = json::array();
  // Missing results and the text "null" both count as an empty list, which is accepted.
  if (const std::string* text = find(p, "results"); text && *text != "null") {
    auto parsed = detail::parseJson(*text);
    if (!parsed) return badRequest("can't parse inline query results JSON object");
    if (!parsed->is_array()) return badRequest("Field \"results\" must be of type Array");
    results = std::move(*parsed);
  }
  if (results.size() > 50) return badRequest("too many inline query results specified");
  std::set<std::string> ids;
  for (const json& r : results)
    if (auto refusal = detail::checkResult(r, ids)) return *refusal;
  const std::string* pmText = find(p, "switch_pm_text");
  // Without a button text the parameter is not looked at.
  if (pmText && !pmText->empty()) {
    const std::string* param = find(p, "switch_pm_parameter");
    if (!param || param->empty()) return badRequest("START_PARAM_EMPTY");
    bool valid = param->size() <= 64 && std::all_of(param->begin(), param->end(), [](char c) {
                   return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
                 });
    if (!valid) return badRequest("START_PARAM_INVALID");
  }
  const std::string* queryId = find(p, "inline_query_id");
  std::lock_guard lock(mu);
  auto live = queryId ? liveQueries.find(*queryId) : liveQueries.end();
  if (live == liveQueries.end()) return detail::refuse(400, kQueryInvalid);
  // A lifetime of 0 or less means queries don't expire by age.
  bool expired = opt.queryLifetime.count() > 0 && std::chrono::steady_clock::now() - live->second > opt.queryLifetime;
  // Erased before the expiry is reported, so a query can be answered once at most and a late
  // answer uses it up too.
  liveQueries.erase(live);
  if (expired) return detail::refuse(400, kQueryInvalid);
  return ok(true);
}

Answer BotApi::Impl::sendMessage(const Params& p) {
  std::string key;
  auto chat = chatFor(p, key);
  if (!chat) return badRequest("chat not found");
  const std::string* text = find(p, "text");
  if (!text || detail::isBlank(*text)) return badRequest("message text is empty");
  if (detail::utf16Length(*text) > detail::kMaxTextUnits) return badRequest("message is too long");
  json markup;
  // If the parameter is given it must hold an object; even "null" is refused. So a null markup
  // further down means that none was given.
  if (const std::string* m = find(p, "reply_markup")) {
    auto parsed = detail::parseJson(*m);
    if (!parsed) return badRequest("can't parse reply keyboard markup JSON object");
    if (!parsed->is_object()) return badRequest("object expected as reply markup");
    markup = std::move(*parsed);
  }
  // Comes after all checks, since it assigns the id and records the message.
  json message = newMessage(*chat, key);
  message["text"] = *text;
  if (!markup.is_null()) message["reply_markup"] = markup;
  return ok(message);
}

Answer BotApi::Impl::sendPhoto(const Params& p) {
  std::string key;
  auto chat = chatFor(p, key);
  if (!chat) return badRequest("chat not found");
  const std::string* photo = find(p, "photo");
  if (!photo || photo->empty()) return badRequest("there is no photo in the request");
  const std::string* caption = find(p, "caption");
  // Counted in UTF-16 units like the text of a message, but with a lower limit; a missing caption
  // is fine.
  if (caption && detail::utf16Length(*caption) > 1024) return badRequest("message caption is too long");
  json message = newMessage(*chat, key);
  // The message id makes the file_ids unique: message 7 gets ids ending in "7s" and "7m".
  std::string fileId = "AgACAgQAAxkDAAI" + std::to_string(message["message_id"].get<int64_t>());
  message["photo"] = json::array({
      {{"file_id", fileId + "s"},
       {"file_unique_id", fileId.substr(0, 8) + "s"},
       {"width", 90},
       {"height", 90},
       {"file_size", 1500}},
      {{"file_id", fileId + "m"},
       {"file_unique_id", fileId.substr(0, 8) + "m"},
       {"width", 320},
       {"height", 320},
       {"file_size", 21000}},
  });
  if (caption) message["caption"] = *caption;
  // An upload's bytes, found again by its file_ids; a photo sent by file_id or URL stands for itself.
  const std::string* uploaded = photo->rfind("attach://", 0) == 0 ? find(p, photo->substr(9)) : nullptr;
  for (const char* size : {"s", "m"}) keepFile(fileId + size, uploaded ? *uploaded : *photo);
  return ok(message);
}

// Only the length of the text is judged: 200 units or no text pass, 201 are refused. No state is
// read or changed.
Answer BotApi::Impl::answerCallbackQuery(const Params& p) {
  const std::string* text = find(p, "text");
  if (text && detail::utf16Length(*text) > 200) return badRequest("MESSAGE_TOO_LONG");
  return ok(true);
}

Answer BotApi::Impl::deleteMessage(const Params& p) {
  std::string key;
  auto chat = chatFor(p, key);
  if (!chat) return badRequest("chat not found");
  auto id = detail::toInt(find(p, "message_id") ? *find(p, "message_id") : "");
  std::lock_guard lock(mu);
  // end() stands for an unusable id as well as an unknown one.
  auto it = id ? messages.find(*id) : messages.end();
  // A message of another chat is refused just like one that does not exist. Once erased, a second
  // delete fails too.
  if (it == messages.end() || it->second != key) return badRequest("message to delete not found");
  messages.erase(it);
  return ok(true);
}

}  // namespace emulator
