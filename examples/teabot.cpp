// A command with a callback button: "/ask" offers two buttons, and pressing one is answered.
// The bot's token comes from BOT_TOKEN; BOT_API_URL, when set, is another Bot API server's address.
#include <cstdlib>
#include <iostream>
#include <memory>

#include <quorvel/Log.h>
#include <quorvel/telegram/telegram.h>

class CommandAsk : public TelegramAPI::Command {
 public:
  CommandAsk() : Command("/ask", "asks a yes-or-no question") {}
  bool process(TelegramAPI::Manager* manager, const TelegramAPI::Message& message) override {
    const TelegramAPI::json buttons = TelegramAPI::InlineKeyboard::makeYesNo("Yes", "No", "tea_");
    return static_cast<bool>(manager->sendMessage(message.chat.id, "Tea?", buttons));
  }
};

int main() {
  const char* token = std::getenv("BOT_TOKEN");
  const char* url = std::getenv("BOT_API_URL");
  if (!token) {
    std::cerr << "teabot: set BOT_TOKEN to the bot's token\n";
    return 2;
  }
  Log::init();
  TelegramAPI::Manager manager(token, url ? url : "");  // proves the token with getMe
  manager.registerCommand(std::make_unique<CommandAsk>());
  manager.setCallbackQueryHandler([](TelegramAPI::Manager* m, TelegramAPI::CallbackQuery& query) {
    return m->answerCallbackQuery(query.id, query.data == "tea_yes" ? "On its way" : "Maybe later", false, 0, "");
  });
  TelegramAPI::RunLoop loop(manager);  // polls, pauses after a failure, stops promptly
  loop.stopOnSignals();                 // SIGINT and SIGTERM
  return loop.run() ? 0 : 1;            // true: all handled updates confirmed
}
