// Routing: from one update to the command, handler or listener it goes to, whatever its source.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logfold.h"
#include "routing_commands.h"
#include "telegram/manager.h"

namespace TelegramAPI {

class Routing {
 public:
  // `manager` is what the handlers get; `bot` the bot's own account, for commands with its name.
  Routing(Manager& manager, const User& bot) : manager(manager), bot(bot) {}

  // Routes one update with what its handling throws caught and logged at ERROR; false then.
  bool handle(const json& update);
  // Runs `route` with the errors of `update` caught: the ERROR line handle() logs for what it threw,
  // with the update's id, kind and the field that could not be read, told to the error hook; empty
  // when it returned.
  std::string failureOf(const json& update, const std::function<void()>& route);
  // Routes one update whose id was read; what its handling throws leaves it.
  void route(const json& update);
  // Its update_id, refused when it can't be confirmed (its offset would overflow).
  static int64_t updateIdOf(const json& update);

  json allowedUpdates() const;
  // Whether the poll sends allowed_updates: not with nothing registered, where the empty list
  // would ask for nearly every kind.
  bool asksForKinds() const;
  void setAllowedUpdates(std::vector<std::string> kinds);

  bool registerCommand(std::unique_ptr<Command> command);
  const std::vector<std::unique_ptr<Command>>& registeredCommands() const { return commands; }
  void setInlineHandler(inlineHandlerFunc h) { inlineHandler = std::move(h); }
  void setCallbackHandler(callbackQueryFunc h) { callbackQueryHandler = std::move(h); }
  void setMessageHandler(messageFunc h) { messageHandler = std::move(h); }
  void setUpdateHandler(updateFunc h) { updateHandler = std::move(h); }
  void use(middlewareFunc hook) {
    if (hook) middleware.push_back(std::move(hook));
  }
  void setErrorHandler(updateErrorFunc h) { errorHandler = std::move(h); }
  void onCommand(const std::string& name, typedCommandFunc h) { typedCommands.set(name, std::move(h)); }
  // The handler of one kind ("edited_message"), before any other for it; an empty one removes it.
  // `everyKind` names every kind there is, for a poll that must ask for them all by name.
  void setKindHandler(const std::string& kind, updateFunc h, std::vector<std::string> everyKind);
  void registerListener(Event::Id_t type, eventHandler listener) { listeners.emplace(type, std::move(listener)); }
  void fire(const Event* e);

 private:
  // Whether a message is read into the hand-written layer's record, for its routes.
  bool takesMessages() const { return !commands.empty() || messageHandler || !listeners.empty(); }
  // True when one of a message's routes handled it; `seen` when one passed it on.
  bool routeMessage(const json& update, const json& jmsg, bool& seen);
  void unhandled(const json& update);
  // The ERROR line of a failure, told to the error hook.
  std::string tellError(const json& update, const std::string& what);

  static constexpr size_t MAX_KIND_BYTES = 64;

  Manager& manager;
  const User& bot;
  std::vector<std::unique_ptr<Command>> commands;
  inlineHandlerFunc inlineHandler;
  callbackQueryFunc callbackQueryHandler;
  messageFunc messageHandler;
  updateFunc updateHandler;
  std::vector<middlewareFunc> middleware;
  updateErrorFunc errorHandler;
  TypedCommands typedCommands;
  std::map<std::string, updateFunc, std::less<>> kindHandlers;
  std::vector<std::string> everyKind;  // as the handlers of a kind were registered with
  std::map<Event::Id_t, eventHandler> listeners;
  std::optional<std::vector<std::string>> askedKinds;  // set by the user; else what is registered
  LogFold unhandledKinds;  // an update nothing handles: told once a minute per kind
};

}  // namespace TelegramAPI
