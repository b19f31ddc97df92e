#include "routing.h"

#include <limits>

#include "Log.h"
#include "botapi/record.h"
#include "telegram/botapi/types.h"
#include "telegram/callbackquery.h"
#include "telegram/inlinequery.h"

namespace TelegramAPI {

namespace {

// An update's kind: its first member other than update_id.
std::string kindOf(const json& update) {
  if (update.is_object())
    for (const auto& [key, value] : update.items())
      if (key != "update_id") return key;
  return "(none)";
}

// The member `key` when it is present and not null.
const json* memberOf(const json& update, const char* key) {
  const auto found = update.find(key);
  return found != update.end() && !found->is_null() ? &*found : nullptr;
}

}  // namespace

// An id past int64's range, which the cast makes negative, can't be confirmed either: no offset
// follows it. Told as the text says it.
int64_t Routing::updateIdOf(const json& update) {
  const json& value = update.at("update_id");
  const auto id = getNumber<int64_t>(value);
  if (id < 0 || id == std::numeric_limits<int64_t>::max())
    throw Exception("update_id " + value.dump() + " can't be confirmed");
  return id;
}

bool Routing::handle(const json& update) {
  const std::string failure = failureOf(update, [&] {
    updateIdOf(update);
    route(update);
  });
  if (failure.empty()) return true;
  Log::error << failure;
  return false;
}

std::string Routing::failureOf(const json& update, const std::function<void()>& route) {
  std::string what;
  try {
    route();
    return "";
  } catch (const Exception& e) {
    what = std::string("Exception thrown while processing Update: ") + e.what() + " call: " + e.whatCall();
  } catch (const json::type_error& e) {
    what = std::string("Json TypeError while processing Update: ") + e.what();
  } catch (const json::parse_error& e) {
    what = "Json ParseError while processing Update: " + describeJsonError(e);
  } catch (const json::out_of_range& e) {
    what = std::string("Json OutOfRange while processing Update: ") + e.what();
  } catch (const std::exception& e) {
    what = std::string("Exception while processing Update: ") + e.what();
    if (what.ends_with('\n')) what.pop_back();  // the id that follows stays on its line
  } catch (...) {
    what = "uncatchable Error occoured, while processing Update";
  }
  return tellError(update, what);
}

// The field is found by reading the whole update into the generated layer's record, which names
// the keys it failed on: the hand-written records don't, and a handler's reader may be either.
std::string Routing::tellError(const json& update, const std::string& what) {
  std::optional<int64_t> id;
  if (update.is_object())
    if (const auto found = update.find("update_id");
        found != update.end() && found->is_number_integer() &&
        !(found->is_number_unsigned() && found->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())))
      id = found->get<int64_t>();
  std::string kind = kindOf(update);
  if (kind.size() > MAX_KIND_BYTES) {
    kind.resize(MAX_KIND_BYTES);
    kind += "...";
  }
  std::string field;
  if (what.starts_with("Json ")) {
    try {
      botapi::Update read;
      botapi::read(update, read);
    } catch (const json::exception&) {
      field = botapi::detail::unreadField();
    }
  }
  const std::string line = what + " (update " + (id ? std::to_string(*id) : "without an id") + ", " + kind +
                           (field.empty() ? "" : ", at " + field) + ")";
  if (!errorHandler) return line;
  try {
    errorHandler(&manager, UpdateError{update, id, kind, field, what});
  } catch (...) {
    Log::error << "the update error handler threw while told of update "
               << (id ? std::to_string(*id) : "without an id");
  }
  return line;
}

// Kinds nothing handles would only be fetched to be logged. A raw-update handler takes any kind:
// the empty list asks for the service's default, every kind but those it sends only when they are
// named; a handler for one of those asks for every kind by name.
json Routing::allowedUpdates() const {
  if (askedKinds) return *askedKinds;
  json kinds = json::array();
  if (updateHandler) {
    static constexpr std::string_view onlyWhenNamed[] = {"chat_member", "message_reaction", "message_reaction_count"};
    for (std::string_view kind : onlyWhenNamed)
      if (kindHandlers.count(kind)) return everyKind;
    return kinds;
  }
  if (takesMessages() || !typedCommands.empty() || kindHandlers.count("message")) kinds.push_back("message");
  if (inlineHandler || kindHandlers.count("inline_query")) kinds.push_back("inline_query");
  if (callbackQueryHandler || kindHandlers.count("callback_query")) kinds.push_back("callback_query");
  for (const auto& [kind, handler] : kindHandlers)
    if (kind != "message" && kind != "inline_query" && kind != "callback_query") kinds.push_back(kind);
  return kinds;
}

void Routing::setKindHandler(const std::string& kind, updateFunc h, std::vector<std::string> kinds) {
  everyKind = std::move(kinds);
  if (h)
    kindHandlers[kind] = std::move(h);
  else
    kindHandlers.erase(kind);
}

bool Routing::asksForKinds() const { return askedKinds || updateHandler || !allowedUpdates().empty(); }

void Routing::setAllowedUpdates(std::vector<std::string> kinds) {
  if (kinds.empty())
    askedKinds.reset();
  else
    askedKinds = std::move(kinds);
}

// Routing only looks members up: a reader must not change what it reads. Each route that passes an
// update on leaves it to the next; one that a handler saw is not told as unhandled.
void Routing::route(const json& update) {
  for (const auto& hook : middleware)
    if (hook(&manager, update) == UpdateFlow::Stop) return;
  bool seen = false;
  for (const auto& [kind, handler] : kindHandlers)
    if (kind != "message" && memberOf(update, kind.c_str())) {
      if (handler(&manager, update)) return;
      seen = true;
      break;
    }
  if (const json* message = memberOf(update, "message")) {
    if (routeMessage(update, *message, seen)) return;
  } else if (const json* query = memberOf(update, "inline_query")) {
    if (inlineHandler) {
      auto record = query->get<InlineQuery>();
      if (inlineHandler(&manager, record)) return;
      seen = true;
    } else if (!updateHandler && !seen) {
      Log::warn << "Received inline query, but there is no handler registered.";
      return;
    }
  } else if (const json* query = memberOf(update, "callback_query")) {
    if (callbackQueryHandler) {
      auto record = query->get<CallbackQuery>();
      if (callbackQueryHandler(&manager, record)) return;
      seen = true;
    } else if (!updateHandler && !seen) {
      Log::warn << "Received callbackquery, but there is no handler registered.";
      return;
    }
  }
  if (updateHandler) {
    updateHandler(&manager, update);
    return;
  }
  if (!seen) unhandled(update);
}

// Its id and kind only: the rest is users' content the bot has no business keeping. One line per
// kind and minute, with how many of it came since the last: a service that sends many (600 000 in
// one answer, once) must not fill the log.
void Routing::unhandled(const json& update) {
  const std::string id = update.at("update_id").dump();
  std::string kind = kindOf(update);
  if (kind.size() > MAX_KIND_BYTES) {
    kind.resize(MAX_KIND_BYTES);
    kind += "...";
  }
  const LogFold::Verdict told = unhandledKinds.count(kind, LogFold::Clock::now());
  if (!told.tell) return;
  if (told.before > 0)
    Log::warn << "unhandled update: " << id << " " << kind << " (and " << told.before << " more of this kind before it)";
  else
    Log::warn << "unhandled update: " << id << " " << kind;
}

bool Routing::registerCommand(std::unique_ptr<Command> command) {
  if (!command) return false;
  for (const auto& registered : commands)
    if (registered->getCmd() == command->getCmd()) return false;
  commands.push_back(std::move(command));
  return true;
}

void Routing::fire(const Event* e) {
  const auto listener = listeners.find(e->ID());
  if (listener == listeners.end()) return;
  try {
    listener->second(&manager, e);
  } catch (const Exception& ex) {
    Log::error << "TelegramApi Exception while processing Event: " << ex.what() << " " << ex.whatCall();
  } catch (...) {
    Log::error << "Uncatched Error while processing Event";
  }
}

// Commands before the message handlers: a handler of every message would otherwise take them all.
// Without any route of its own and no update handler, a message goes the hand-written way, which
// logs its commands; a message is never told as unhandled.
bool Routing::routeMessage(const json& update, const json& jmsg, bool& seen) {
  const auto typedHandler = kindHandlers.find("message");
  const bool typed = typedHandler != kindHandlers.end() || !typedCommands.empty();
  std::optional<Message> msg;
  if (takesMessages() || (!typed && !updateHandler)) {
    msg.emplace();
    from_json(jmsg, *msg);
    const std::string ownSuffix = "@" + bot.username;
    for (const MessageEntity& entity : msg->entities) {
      if (entity.type != MessageEntity::BOT_COMMAND) continue;
      std::string cmd = entityText(msg->text, entity);
      Log::info << "bot cmd: \"" << cmd << "\"";
      if (!bot.username.empty() && cmd.size() > ownSuffix.size() && cmd.ends_with(ownSuffix)) {
        cmd.resize(cmd.size() - ownSuffix.size());
        Log::info << "new bot cmd: \"" << cmd << "\"";
      }
      for (const auto& command : commands) {
        if (command->getCmd() == cmd) {
          command->process(&manager, *msg);
          return true;
        }
      }
    }
  }
  if (!typedCommands.empty()) {
    if (typedCommands.route(manager, jmsg, bot.username)) return true;
  }
  if (msg && jmsg.is_object() && jmsg.contains("pinned_message")) {
    Message pinned;
    from_json(jmsg.at("pinned_message"), pinned);
    const MessagePinnedEvent event(pinned);
    fire(&event);
    return true;
  }
  if (typedHandler != kindHandlers.end()) {
    if (typedHandler->second(&manager, update)) return true;
    seen = true;
  }
  if (messageHandler) {
    if (messageHandler(&manager, *msg)) return true;
  }
  seen = true;
  return false;
}

}  // namespace TelegramAPI
