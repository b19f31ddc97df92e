#include "routing.h"

#include <limits>

#include "Log.h"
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
  const std::string failure = failureOf([&] {
    updateIdOf(update);
    route(update);
  });
  if (failure.empty()) return true;
  Log::error << failure;
  return false;
}

std::string Routing::failureOf(const std::function<void()>& route) {
  try {
    route();
    return "";
  } catch (const Exception& e) {
    return std::string("Exception thrown while processing Update: ") + e.what() + " call: " + e.whatCall();
  } catch (const json::type_error& e) {
    return std::string("Json TypeError while processing Update: ") + e.what();
  } catch (const json::parse_error& e) {
    return "Json ParseError while processing Update: " + describeJsonError(e);
  } catch (const json::out_of_range& e) {
    return std::string("Json OutOfRange while processing Update: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("Exception while processing Update: ") + e.what();
  } catch (...) {
    return "uncatchable Error occoured, while processing Update";
  }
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
  if (takesMessages() || kindHandlers.count("message")) kinds.push_back("message");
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

// Routing only looks members up: a reader must not change what it reads. A kind without its
// handler goes to the raw-update handler when there is one.
void Routing::route(const json& update) {
  if (!kindHandlers.empty())
    for (const auto& [kind, handler] : kindHandlers)
      if (memberOf(update, kind.c_str())) {
        handler(&manager, update);
        return;
      }
  if (const json* message = memberOf(update, "message")) {
    if (takesMessages() || !updateHandler) return processMessage(*message);
  } else if (const json* query = memberOf(update, "inline_query")) {
    if (inlineHandler) {
      auto record = query->get<InlineQuery>();
      inlineHandler(&manager, record);
      return;
    }
    if (!updateHandler) {
      Log::warn << "Received inline query, but there is no handler registered.";
      return;
    }
  } else if (const json* query = memberOf(update, "callback_query")) {
    if (callbackQueryHandler) {
      auto record = query->get<CallbackQuery>();
      callbackQueryHandler(&manager, record);
      return;
    }
    if (!updateHandler) {
      Log::warn << "Received callbackquery, but there is no handler registered.";
      return;
    }
  }
  unhandled(update);
}

// Its id and kind only: the rest is users' content the bot has no business keeping. One line per
// kind and minute, with how many of it came since the last: a service that sends many (600 000 in
// one answer, once) must not fill the log.
void Routing::unhandled(const json& update) {
  if (updateHandler) {
    updateHandler(&manager, update);
    return;
  }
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

void Routing::processMessage(const json& jmsg) {
  Message msg;
  from_json(jmsg, msg);

  const std::string ownSuffix = "@" + bot.username;
  for (const MessageEntity& entity : msg.entities) {
    if (entity.type != MessageEntity::BOT_COMMAND) continue;
    std::string cmd = entityText(msg.text, entity);
    Log::info << "bot cmd: \"" << cmd << "\"";
    if (!bot.username.empty() && cmd.size() > ownSuffix.size() && cmd.ends_with(ownSuffix)) {
      cmd.resize(cmd.size() - ownSuffix.size());
      Log::info << "new bot cmd: \"" << cmd << "\"";
    }
    for (const auto& command : commands) {
      if (command->getCmd() == cmd) {
        command->process(&manager, msg);
        return;
      }
    }
  }

  if (jmsg.is_object() && jmsg.contains("pinned_message")) {
    Message pinned;
    from_json(jmsg.at("pinned_message"), pinned);
    const MessagePinnedEvent event(pinned);
    fire(&event);
    return;
  }
  if (messageHandler) messageHandler(&manager, msg);
}

}  // namespace TelegramAPI
