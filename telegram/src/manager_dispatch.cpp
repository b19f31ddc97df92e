// Polling, routing of updates, commands, messages and events.
#include <algorithm>
#include <limits>
#include <vector>

#include "Log.h"
#include "telegram/callbackquery.h"
#include "telegram/inlinequery.h"
#include "envelope.h"
#include "telegram/manager.h"
#include "transfers.h"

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

// An update's id; one that can't be confirmed (its offset would overflow) is refused.
int64_t updateIdOf(const json& update) {
  const auto id = getNumber<int64_t>(update.at("update_id"));
  if (id < 0 || id == std::numeric_limits<int64_t>::max())
    throw Exception("update_id " + std::to_string(id) + " can't be confirmed");
  return id;
}

// An update's kind: its first member other than update_id.
std::string kindOf(const json& update) {
  if (update.is_object())
    for (const auto& [key, value] : update.items())
      if (key != "update_id") return key;
  return "(none)";
}

}  // namespace

std::string Manager::pollAddress() {
  std::string address = "getUpdates?timeout=60&offset=" + std::to_string(lastUpdate + 1);
  if (oneAtATimeThrough) address += "&limit=1";
  // An empty list would mean the service's default (nearly every kind), so with nothing
  // registered the parameter stays out.
  if (const json kinds = allowedUpdates(); !kinds.empty()) address += "&allowed_updates=" + escape(kinds.dump());
  return address;
}

// Kinds nothing handles would only be fetched to be logged.
json Manager::allowedUpdates() const {
  json kinds = json::array();
  if (!commands.empty() || messageHandler || !handler.empty()) kinds.push_back("message");
  if (inlineHandler) kinds.push_back("inline_query");
  if (callbackQueryHandler) kinds.push_back("callback_query");
  return kinds;
}

bool Manager::getUpdates() {
  polled = 0;
  const int64_t asked = lastUpdate;
  std::string body;
  if (!awaitPoll(pollAddress(), body)) return false;
  json batch;
  try {
    if (!unwrap(body, batch, failure)) return false;
  } catch (const json::parse_error&) {
    if (!passUnparsable(body)) throw;
    confirmedThrough = asked;
    return true;
  }
  confirmedThrough = asked;
  polled = batch.size();
  const bool moved = handleBatch(batch);
  // Past every update of the answer that was not JSON, or none is left: whole batches again.
  if (oneAtATimeThrough && (batch.empty() || lastUpdate >= *oneAtATimeThrough)) oneAtATimeThrough.reset();
  return moved;
}

// A body that is not JSON as a whole (a lone surrogate escape, a byte that is no UTF-8) would come
// back at the same offset for ever, and with it every good update it holds. The first such answer
// makes the poll ask for one update at a time, at once: the good ones come through, and the answer
// that is still not JSON holds the bad one alone, which is passed by its id. True when the poll
// may go on at once; false when the body holds no update at all.
bool Manager::passUnparsable(const std::string& body) {
  const std::vector<int64_t> ids = rawUpdateIds(body);
  if (ids.empty()) return false;
  polled = ids.size();
  if (!oneAtATimeThrough) {
    oneAtATimeThrough = *std::max_element(ids.begin(), ids.end());
    Log::note << "the Bot API's answer holding " << ids.size() << " update" << (ids.size() == 1 ? "" : "s")
              << " is not valid JSON; asking for one update at a time";
    return true;
  }
  // A service that ignores the limit: which of them is bad can't be told, and none may be lost.
  if (ids.size() > 1)
    throw Exception("the Bot API's answer is not valid JSON and holds " + std::to_string(ids.size()) +
                        " updates though one was asked for; none is skipped",
                    "getUpdates");
  Log::error << "skipped update " << ids[0] << ": the Bot API's answer holding it is not valid JSON";
  lastUpdate = ids[0];
  oneAtATimeThrough.reset();
  return true;
}

// The next offset follows the last update of the batch, whatever earlier ids were: after a quiet
// week the service starts again from a random, possibly lower id. False when a batch held updates
// but none whose id can be confirmed, so the caller pauses instead of fetching them again at once,
// or (INTERRUPTED) when a stop came before the first of them.
bool Manager::handleBatch(const json& batch) {
  const long status = failure.httpStatus;  // handlers' own calls overwrite failure
  bool moved = batch.empty(), stopped = false;
  for (const auto& update : batch) {
    // A pending stop ends the batch after the update in hand; the rest stays unconfirmed.
    if (pollInterrupt && pollInterrupt()) {
      stopped = true;
      break;
    }
    guarded([&] {
      const int64_t id = updateIdOf(update);
      // Counted as seen before routing, so an update that fails is not fetched again.
      lastUpdate = id;
      moved = true;
      processUpdate(update);
    });
  }
  if (!moved) {
    failure = Failure{};
    failure.httpStatus = status;
    failure.kind = stopped ? Failure::INTERRUPTED : Failure::MALFORMED;
    if (!stopped) failure.description = "no update of the batch can be confirmed";
  }
  return moved;
}

bool Manager::handleUpdate(const json& update) {
  return guarded([&] {
    updateIdOf(update);
    processUpdate(update);
  });
}

bool Manager::guarded(const std::function<void()>& route) {
  try {
    route();
    return true;
  } catch (const Exception& e) {
    Log::error << "Exception thrown while processing Update: " << e.what() << " call: " << e.whatCall();
  } catch (const json::type_error& e) {
    Log::error << "Json TypeError while processing Update: " << e.what();
  } catch (const json::parse_error& e) {
    Log::error << "Json ParseError while processing Update: " << describeJsonError(e);
  } catch (const json::out_of_range& e) {
    Log::error << "Json OutOfRange while processing Update: " << e.what();
  } catch (const std::exception& e) {
    Log::error << "Exception while processing Update: " << e.what() << "\n";
  } catch (...) {
    Log::error << "uncatchable Error occoured, while processing Update";
  }
  return false;
}

bool Manager::confirmUpdates(std::chrono::milliseconds limit) {
  if (lastUpdate == confirmedThrough) return true;
  if (!transfers) throw Exception("HTTPS client was released", "getUpdates");
  const int64_t through = lastUpdate;
  const std::string url = "getUpdates?offset=" + std::to_string(through + 1) + "&limit=1&timeout=0";
  const auto until = std::chrono::steady_clock::now() + limit;
  makeRoom();
  bool ended = false, confirmed = false;
  const Transfers::Id confirmation =
      transfers->start(BASEURL + url, "", CONFIRMATION_TIMEOUT_S, MAX_ANSWER_BYTES, [&](const Transfers::Ended& e) {
        ended = true;
        if (!received(e.handle, e.code, e.answer, url, failure, false)) return;
        try {
          json ignored;
          confirmed = unwrap(e.answer.text, ignored, failure);
        } catch (const json::exception& error) {
          failure.description = "not a Bot API answer (" + describeJsonError(error) + ")";
        }
      });
  for (auto now = std::chrono::steady_clock::now(); !ended && now < until; now = std::chrono::steady_clock::now())
    transfers->drive(std::chrono::ceil<std::chrono::milliseconds>(until - now));
  if (!ended) {
    transfers->abandon(confirmation);
    failure = Failure{};
    failure.kind = Failure::TRANSPORT;
    failure.transport = Failure::Transport::TIMED_OUT;
    failure.description = "none within " + std::to_string(limit.count()) + " ms";
  }
  if (!confirmed) {
    Log::warn << "the updates handled before offset " << through + 1 << " were not confirmed (" << failure.describe()
              << "); after a restart they may be handled again";
    return false;
  }
  confirmedThrough = through;
  return true;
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

// Routing only looks members up: a reader must not change what it reads.
void Manager::processUpdate(const json& update) {
  if (const auto message = update.find("message"); message != update.end() && !message->is_null()) {
    processMessage(*message);
  } else if (const auto inline_query = update.find("inline_query");
             inline_query != update.end() && !inline_query->is_null()) {
    if (!inlineHandler) {
      Log::warn << "Received inline query, but there is no handler registered.";
      return;
    }
    auto query = inline_query->get<InlineQuery>();
    inlineHandler(this, query);
  } else if (const auto callback_query = update.find("callback_query");
             callback_query != update.end() && !callback_query->is_null()) {
    if (!callbackQueryHandler) {
      Log::warn << "Received callbackquery, but there is no handler registered.";
      return;
    }
    auto query = callback_query->get<CallbackQuery>();
    callbackQueryHandler(this, query);
  } else {
    // Its id and kind only: the rest is users' content the bot has no business keeping.
    Log::warn << "unhandled update: " << update.at("update_id").dump() << " " << kindOf(update);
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
  if (!request("setMyCommands", data, json{{"commands", list}}.dump(), true)) return false;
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

void Manager::processMessage(const json& jmsg) {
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
    from_json(jmsg.at("pinned_message"), pinned);
    const MessagePinnedEvent event(pinned);
    fire(&event);
    return;
  }
  if (messageHandler) messageHandler(this, msg);
}

}  // namespace TelegramAPI
