#pragma once

#include "telegram/command.h"

// "/start": the bot works inline only, so it answers with a button that opens its inline mode.
class CommandStart : public TelegramAPI::Command {
 public:
  CommandStart();
  bool process(TelegramAPI::Manager* manager, const TelegramAPI::Message& message) override;
};
