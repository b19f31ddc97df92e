#include "commandstart.h"

#include "telegram/manager.h"
#include "telegram/markup.h"

CommandStart::CommandStart() : TelegramAPI::Command("/start") {}

bool CommandStart::process(TelegramAPI::Manager* manager, const TelegramAPI::Message& message) {
  TelegramAPI::InlineKeyboard keyboard;
  keyboard.addButton(TelegramAPI::InlineButton::createSwitchInlineQuery("Open in Chat", ""), 0);
  const TelegramAPI::json markup = keyboard;
  return static_cast<bool>(manager->sendMessage(message.chat.id, "This bot is inline only.", markup));
}
