// A bot that says every message back, and stops cleanly on SIGINT or SIGTERM: the answers still in
// flight go out, and the updates it handled are confirmed, so that the next start does not get them
// again. The bot's token comes from BOT_TOKEN; BOT_API_URL, when set, is another server's address.
#include <cstdlib>
#include <iostream>

#include <quorvel/Log.h>
#include <quorvel/telegram/telegram.h>

int main() {
  const char* token = std::getenv("BOT_TOKEN");
  const char* url = std::getenv("BOT_API_URL");
  if (!token) {
    std::cerr << "echobot: set BOT_TOKEN to the bot's token\n";
    return 2;
  }
  Log::init();
  TelegramAPI::Manager manager(token, url ? url : "");
  manager.setMessageHandler([](TelegramAPI::Manager* m, TelegramAPI::Message& message) {
    if (message.text.empty()) return true;  // a photo, a sticker: nothing to say back
    m->sendMessageAsync(message.chat.id, message.text, nullptr);
    return true;
  });
  TelegramAPI::RunLoop loop(manager);
  loop.stopOnSignals();  // the poll in progress is abandoned at once
  const bool confirmed = loop.run();
  Log::info << "stopped";
  return confirmed ? 0 : 1;
}
