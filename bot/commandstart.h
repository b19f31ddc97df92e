#pragma once

#include <cstdint>
#include <set>

#include "telegram/command.h"

// "/start": the bot works inline only, so it answers with a button that opens its inline mode.
// The reply goes out alongside the inline answers instead of holding them for its round trip. A
// /start in a chat whose reply is still on its way adds nothing: thirty of them are one reply, not
// thirty chances to meet the chat's rate limit.
class CommandStart : public TelegramAPI::Command {
 public:
  CommandStart();
  // True: the reply is on its way, or one was already (a failed one is logged by the client and not
  // retried).
  bool process(TelegramAPI::Manager* manager, const TelegramAPI::Message& message) override;

 private:
  // Chats with a reply in flight. An entry never outlives its reply, so there are no more of them
  // than requests in flight.
  std::set<int64_t> replying;
};
