#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "telegram/command.h"

// "/start": the bot works inline only, so it answers with a button that opens its inline mode.
// The reply goes out alongside the inline answers instead of holding them for its round trip;
// replies to one chat go one after another, each once the one before it has ended.
class CommandStart : public TelegramAPI::Command {
 public:
  CommandStart();
  // True: the reply is on its way (a failed one is logged by the client and not retried).
  bool process(TelegramAPI::Manager* manager, const TelegramAPI::Message& message) override;

 private:
  void reply(TelegramAPI::Manager* manager, int64_t chat);

  // Chats with a reply in flight, and how many more replies wait behind it. An entry never
  // outlives its reply, so there are no more of them than requests in flight.
  std::map<int64_t, size_t> waiting;
};
