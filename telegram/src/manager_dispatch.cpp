// Polling and routing, as the Manager offers them: the long-poll source and routing do the work.
#include "calls.h"
#include "longpoll.h"
#include "methodbody.h"
#include "routing.h"
#include "telegram/manager.h"

namespace TelegramAPI {

bool Manager::getUpdates() {
  if (!calls) throw Exception("HTTPS client was released", "getUpdates");
  // Handlers run inside poll and may make calls of their own, each overwriting last. Storing the
  // poll's failure afterwards makes last describe the poll when this returns.
  const LongPoll::Polled polledNow = polling->poll(*calls, *routing);
  last = polledNow.failure;
  // After a failed poll the count is 0, whatever number of updates the answer held.
  polled = polledNow.ok ? polledNow.updates : 0;
  return polledNow.ok;
}

// The outcome is told by the return value alone: last and polled keep what the latest getUpdates
// or call left in them.
bool Manager::confirmUpdates(std::chrono::milliseconds limit) {
  if (!calls) throw Exception("HTTPS client was released", "getUpdates");
  return polling->confirm(*calls, limit);
}

// Goes to the same routing object that getUpdates polls into, so one set of registered handlers
// serves updates from either source.
bool Manager::handleUpdate(const json& update) { return routing->handle(update); }

json Manager::allowedUpdates() const { return routing->allowedUpdates(); }

void Manager::setAllowedUpdates(std::vector<std::string> kinds) { routing->setAllowedUpdates(std::move(kinds)); }

bool Manager::setInlineQueryHandler(inlineHandlerFunc inlHandler) {
  routing->setInlineHandler(std::move(inlHandler));
  return true;
}

bool Manager::setCallbackQueryHandler(callbackQueryFunc cbHandler) {
  routing->setCallbackHandler(std::move(cbHandler));
  return true;
}

void Manager::setUpdateHandler(updateFunc handler) { routing->setUpdateHandler(std::move(handler)); }

void Manager::use(middlewareFunc hook) { routing->use(std::move(hook)); }

void Manager::setUpdateErrorHandler(updateErrorFunc handler) { routing->setErrorHandler(std::move(handler)); }

void Manager::onCommand(const std::string& name, typedCommandFunc handler) {
  routing->onCommand(name, std::move(handler));
}

// The command is taken by value, so the caller has given it up even when false comes back.
bool Manager::registerCommand(std::unique_ptr<Command> _cmd) { return routing->registerCommand(std::move(_cmd)); }

// Sends the commands registered at this moment; one registered later is not in the service's list
// until this is called again.
bool Manager::setMyCommands() {
  botapi::SetMyCommands set;
  for (const auto& command : routing->registeredCommands())
    set.commands.push_back({.command = command->getCmd(), .description = command->getDescription()});
  return performForBool(std::string(botapi::SetMyCommands::kName), bodyOf(set));
}

bool Manager::setMessageHandler(messageFunc mHandler) {
  routing->setMessageHandler(std::move(mHandler));
  return true;
}

void Manager::registerListener(Event::Id_t type, eventHandler eHandler) {
  routing->registerListener(type, std::move(eHandler));
}

void Manager::fire(const Event* e) { routing->fire(e); }

}  // namespace TelegramAPI
