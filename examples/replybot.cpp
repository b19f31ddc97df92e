// A bot written against the generated layer: each Bot API method is a value with the Bot API's own
// field names, each kind of update has a typed handler. It replies to every text message, quoting
// it, and tells when one was edited. BOT_TOKEN and BOT_API_URL as for echobot.
#include <cstdlib>
#include <iostream>

#include <quorvel/Log.h>
#include <quorvel/telegram/telegram.h>
#include <quorvel/telegram/typedcalls.h>

namespace api = TelegramAPI::botapi;

// Sent in the background; a reply that did not get through is said in the log.
void reply(TelegramAPI::Manager* m, const api::Message& to, const std::string& text) {
  m->call(api::SendMessage{.chat_id = to.chat.id,
                           .text = text,
                           .link_preview_options = api::LinkPreviewOptions{.is_disabled = true},
                           .reply_parameters = api::ReplyParameters{.message_id = to.message_id}},
          [](const api::Answer<api::Message>& sent) {
            if (!sent) Log::warn << "reply not sent: " << sent.failure.describe();
          });
}

int main() {
  const char* token = std::getenv("BOT_TOKEN");
  const char* url = std::getenv("BOT_API_URL");
  if (!token) {
    std::cerr << "replybot: set BOT_TOKEN to the bot's token\n";
    return 2;
  }
  Log::init();
  TelegramAPI::Manager manager(token, url ? url : "");
  // The poll asks for the kinds that have a handler: here messages and edited messages.
  manager.onUpdate(&api::Update::message, [](TelegramAPI::Manager* m, const api::Message& message) {
    if (message.text) reply(m, message, "You said: " + *message.text);
    return true;
  });
  manager.onUpdate(&api::Update::edited_message, [](TelegramAPI::Manager* m, const api::Message& message) {
    if (message.text) reply(m, message, "Changed to: " + *message.text);
    return true;
  });
  TelegramAPI::RunLoop loop(manager);
  loop.stopOnSignals();
  const bool confirmed = loop.run();
  Log::info << "stopped";
  return confirmed ? 0 : 1;
}
