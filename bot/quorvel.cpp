#include "quorvel.h"

#include <cstdint>
#include <utility>

#include "fonttables.h"
#include "inlineresults.h"

namespace {

constexpr uint32_t CACHE_TIME_S = 604800;  // a rendering never changes: let Telegram keep it a week

}  // namespace

Quorvel::Quorvel(TelegramAPI::Completion answered) : fonts(makeCatalogue()), answered(std::move(answered)) {}

TelegramAPI::json Quorvel::results(const std::string& text) const {
  TelegramAPI::json answer = TelegramAPI::json::array();
  uint8_t id = 1;
  for (InlineResult& result : inlineResults(fonts, text)) {
    TelegramAPI::json article = TelegramAPI::json::object();
    article["type"] = "article";
    article["id"] = id++;
    article["title"] = std::move(result.title);
    article["description"] = result.text;
    article["message_text"] = std::move(result.text);
    answer.push_back(std::move(article));
  }
  return answer;
}

bool Quorvel::handleInline(TelegramAPI::Manager* manager, TelegramAPI::InlineQuery& query) {
  if (query.query.empty()) return true;
  TelegramAPI::json answer = results(query.query);
  // Sent alongside the answers to other queries; a failure is logged by the client and not retried,
  // since the user has typed on by then.
  manager->answerInlineQueryAsync(query.id, answer, CACHE_TIME_S, false, "", "", "", false, answered);
  return true;
}
