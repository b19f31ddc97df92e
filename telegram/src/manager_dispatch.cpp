// Polling, routing of updates, commands, messages and events.
#include <algorithm>

#include "Log.h"
#include "telegram/callbackquery.h"
#include "telegram/inlinequery.h"
#include "telegram/manager.h"

namespace TelegramAPI {

bool Manager::getUpdates() {
  json data;
  if (!call("getUpdates?timeout=60&offset=" + std::to_string(lastUpdate + 1), data, "", false, CallKind::LONG_POLL))
    return false;
  for (auto& update : data) {
    // A pending stop ends the batch after the update in hand; the rest stays unconfirmed.
    if (pollInterrupt && pollInterrupt()) break;
    try {
      processUpdate(update);
    } catch (const Exception& e) {
      Log::error << "Exception thrown while processing Update: " << e.what() << " call: " << e.whatCall();
    } catch (const json::type_error& e) {
      Log::error << "Json TypeError while processing Update: " << e.what();
    } catch (const json::parse_error& e) {
      Log::error << "Json ParseError while processing Update: " << e.what();
    } catch (const json::out_of_range& e) {
      Log::error << "Json OutOfRange while processing Update: " << e.what();
    } catch (const std::exception& e) {
      Log::error << "Exception while processing Update: " << e.what() << "\n";
    } catch (...) {
      Log::error << "uncatchable Error occoured, while processing Update";
    }
  }
  return true;
}

bool Manager::confirmUpdates() {
  if (lastUpdate == 0) return true;
  json ignored;
  return request("getUpdates?offset=" + std::to_string(lastUpdate + 1) + "&limit=1&timeout=0", ignored, "", false);
}

void Manager::setPollInterrupt(std::function<bool()> stopPolling) { pollInterrupt = std::move(stopPolling); }

bool Manager::setInlineQueryHandler(inlineHandlerFunc inlHandler) {
  inlineHandler = std::move(inlHandler);
  return true;
}

bool Manager::setCallbackQueryHandler(callbackQueryFunc cbHandler) {
  callbackQueryHandler = std::move(cbHandler);
  return true;
}

void Manager::processUpdate(json& update) {
  // Counted as seen before routing, so an update that fails is not fetched again.
  lastUpdate = std::max(lastUpdate, getNumber<int64_t>(update["update_id"]));

  if (!update["message"].is_null()) {
    processMessage(update["message"]);
  } else if (!update["inline_query"].is_null()) {
    if (!inlineHandler) {
      Log::warn << "Received inline query, but there is no handler registered.";
      return;
    }
    InlineQuery query(update["inline_query"]);
    inlineHandler(this, query);
  } else if (!update["callback_query"].is_null()) {
    if (!callbackQueryHandler) {
      Log::warn << "Received callbackquery, but there is no handler registered.";
      return;
    }
    CallbackQuery query(update["callback_query"]);
    callbackQueryHandler(this, query);
  } else {
    Log::warn << "unhandled update: " << update.dump();
  }
}

bool Manager::registerCommand(std::unique_ptr<Command> _cmd) {
  if (!_cmd) return false;
  for (const auto& registered : commands)
    if (registered->getCmd() == _cmd->getCmd()) return false;
  commands.push_back(std::move(_cmd));
  return true;
}

bool Manager::setMyCommands() {
  json list = json::array();
  for (const auto& command : commands)
    list.push_back({{"command", command->getCmd()}, {"description", command->getDescription()}});
  json data;
  if (!request("setMyCommands", data, "commands=" + escape(list.dump()), true)) return false;
  return data.get<bool>();
}

bool Manager::setMessageHandler(messageFunc mHandler) {
  messageHandler = std::move(mHandler);
  return true;
}

void Manager::registerListener(Event::Id_t type, eventHandler eHandler) { handler.emplace(type, std::move(eHandler)); }

void Manager::fire(const Event* e) {
  const auto listener = handler.find(e->ID());
  if (listener == handler.end()) return;
  try {
    listener->second(this, e);
  } catch (const Exception& ex) {
    Log::error << "TelegramApi Exception while processing Event: " << ex.what() << " " << ex.whatCall();
  } catch (...) {
    Log::error << "Uncatched Error while processing Event";
  }
}

void Manager::processMessage(json& jmsg) {
  Message msg;
  from_json(jmsg, msg);

  const std::string ownSuffix = "@" + botuser.username;
  for (const MessageEntity& entity : msg.entities) {
    if (entity.type != MessageEntity::BOT_COMMAND) continue;
    std::string cmd = entityText(msg.text, entity);
    Log::info << "bot cmd: \"" << cmd << "\"";
    if (!botuser.username.empty() && cmd.size() > ownSuffix.size() && cmd.ends_with(ownSuffix)) {
      cmd.resize(cmd.size() - ownSuffix.size());
      Log::info << "new bot cmd: \"" << cmd << "\"";
    }
    for (const auto& command : commands) {
      if (command->getCmd() == cmd) {
        command->process(this, msg);
        return;
      }
    }
  }

  if (jmsg.is_object() && jmsg.contains("pinned_message")) {
    Message pinned;
    from_json(jmsg["pinned_message"], pinned);
    const MessagePinnedEvent event(pinned);
    fire(&event);
    return;
  }
  if (messageHandler) messageHandler(this, msg);
}

}  // namespace TelegramAPI
