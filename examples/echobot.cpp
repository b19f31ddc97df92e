// A bot that says every message back, and stops cleanly on SIGINT or SIGTERM: the answers still in
// flight go out, and the updates it handled are confirmed, so that the next start does not get them
// again. The bot's token comes from BOT_TOKEN; BOT_API_URL, when set, is another server's address.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include <quorvel/Log.h>
#include <quorvel/telegram/manager.h>

namespace {

volatile std::sig_atomic_t running = 1;

void stop(int) { running = 0; }

}  // namespace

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
  std::signal(SIGINT, stop);
  std::signal(SIGTERM, stop);
  manager.setPollInterrupt([] { return !running; });  // asked at least every second while a poll waits
  while (running) manager.getUpdates();
  manager.finishTransfers(std::chrono::seconds(1));
  manager.confirmUpdates();
  Log::info << "stopped";
}
