/*
 * Builds a message event, handing the message's own chat to the base event.
 */
#include "telegram/event.h"

#include "telegram/message.h"

namespace TelegramAPI {

MessageEvent::MessageEvent(const Message& msg) : Event(msg.chat), msg(msg) {}

}  // namespace TelegramAPI
