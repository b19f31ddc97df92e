/*
 * Answers /start with a button for inline mode; a chat's id enters the set before the send and
 * leaves it in the callback.
 */
#include "commandstart.h"

#include "telegram/manager.h"
#include "telegram/markup.h"

CommandStart::CommandStart() : TelegramAPI::Command("/start") {}

bool CommandStart::process(TelegramAPI::Manager* manager, const TelegramAPI::Message& message) {
  const int64_t chat = message.chat.id;
  // The insert fails for a chat already in the set, which returns true without a second send.
  if (!replying.insert(chat).second) return true;
  TelegramAPI::InlineKeyboard keyboard;
  keyboard.addButton(TelegramAPI::InlineButton::createSwitchInlineQuery("Open in Chat", ""), 0);
  const TelegramAPI::json markup = keyboard;
  try {
    manager->sendMessageAsync(chat, "This bot is inline only.", markup,
                              [this, chat](const TelegramAPI::Outcome&) { replying.erase(chat); });
  } catch (...) {
    replying.erase(chat);  // no reply is on its way: the next /start gets one
    throw;
  }
  return true;
}
