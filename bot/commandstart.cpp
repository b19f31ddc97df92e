/*
 * Sends a reply at once when its chat has none in flight, and otherwise only counts the command;
 * the completion of each reply then sends the next one counted. process() and that completion
 * share `waiting`, where a chat's entry stays from its first send until the last counted reply has
 * ended.
 */
#include "commandstart.h"

#include "telegram/manager.h"
#include "telegram/markup.h"

CommandStart::CommandStart() : TelegramAPI::Command("/start") {}

bool CommandStart::process(TelegramAPI::Manager* manager, const TelegramAPI::Message& message) {
  const int64_t chat = message.chat.id;
  if (const auto busy = waiting.find(chat); busy != waiting.end()) {
    ++busy->second;
    return true;
  }
  // Entered before the send, so that the completion finds it however early it runs. The count
  // leaves out the reply in flight: three quick commands make it 2.
  waiting.emplace(chat, 0);
  reply(manager, chat);
  return true;
}

void CommandStart::reply(TelegramAPI::Manager* manager, int64_t chat) {
  TelegramAPI::InlineKeyboard keyboard;
  keyboard.addButton(TelegramAPI::InlineButton::createSwitchInlineQuery("Open in Chat", ""), 0);
  const TelegramAPI::json markup = keyboard;
  manager->sendMessageAsync(chat, "This bot is inline only.", markup,
                            [this, manager, chat](const TelegramAPI::Outcome& outcome) {
                              const auto entry = waiting.find(chat);
                              if (entry == waiting.end()) return;
                              // Abandoned: the bot is stopping, and what waits behind it goes too.
                              if (entry->second == 0 || outcome.failure.kind == TelegramAPI::Failure::INTERRUPTED) {
                                waiting.erase(entry);
                                return;
                              }
                              --entry->second;
                              reply(manager, chat);
                            });
}
