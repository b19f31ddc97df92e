// An inline bot: "@bot some text" offers the text shouted and whispered; picking one sends it.
// The bot's token comes from BOT_TOKEN; BOT_API_URL, when set, is another Bot API server's address.
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <string>

#include <quorvel/Log.h>
#include <quorvel/telegram/telegram.h>

namespace {

TelegramAPI::json article(const std::string& id, const std::string& title, const std::string& text) {
  return {{"type", "article"}, {"id", id}, {"title", title}, {"input_message_content", {{"message_text", text}}}};
}

std::string withCase(std::string text, int (*change)(int)) {
  for (char& c : text) c = static_cast<char>(change(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

int main() {
  const char* token = std::getenv("BOT_TOKEN");
  const char* url = std::getenv("BOT_API_URL");
  if (!token) {
    std::cerr << "inlinebot: set BOT_TOKEN to the bot's token\n";
    return 2;
  }
  Log::init();
  TelegramAPI::Manager manager(token, url ? url : "");
  manager.setInlineQueryHandler([](TelegramAPI::Manager* m, TelegramAPI::InlineQuery& query) {
    if (query.query.empty()) return true;  // nothing typed yet: nothing to offer
    const TelegramAPI::json results = TelegramAPI::json::array(
        {article("1", "Shouted", withCase(query.query, ::toupper)),
         article("2", "Whispered", withCase(query.query, ::tolower))});
    // Returns at once; the next update is handled while the answer travels.
    m->answerInlineQueryAsync(query.id, results, 0, false, "", "", "", false, [](const TelegramAPI::Outcome& outcome) {
      if (!outcome.ok) Log::note << "not answered: " << outcome.failure.describe();
    });
    return true;
  });
  TelegramAPI::RunLoop loop(manager);
  loop.stopOnSignals();
  return loop.run() ? 0 : 1;
}
