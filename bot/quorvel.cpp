#include "quorvel.h"

#include <cctype>
#include <cstdint>

#include "fonttables.h"
#include "telegram/messageobjects.h"

namespace {

constexpr uint32_t CACHE_TIME_S = 604800;  // a rendering never changes: let Telegram keep it a week
constexpr size_t MAX_MESSAGE_UTF16 = 4096;

bool isBlank(const std::string& text) {
  for (const char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

Quorvel::Quorvel() : fonts(makeCatalogue()) {}

TelegramAPI::json Quorvel::results(const std::string& text) const {
  TelegramAPI::json answer = TelegramAPI::json::array();
  uint8_t id = 1;
  for (const auto& font : fonts) {
    if (!font->canApply(text)) continue;
    std::string rendered;
    font->applyFont(text, rendered);
    if (TelegramAPI::utf16Length(rendered) > MAX_MESSAGE_UTF16 || isBlank(rendered)) continue;
    TelegramAPI::json result = TelegramAPI::json::object();
    result["type"] = "article";
    result["id"] = id++;
    result["title"] = font->getName();
    result["description"] = rendered;
    result["message_text"] = std::move(rendered);
    answer.push_back(std::move(result));
  }
  return answer;
}

bool Quorvel::handleInline(TelegramAPI::Manager* manager, TelegramAPI::InlineQuery& query) {
  if (query.query.empty()) return true;
  TelegramAPI::json answer = results(query.query);
  manager->answerInlineQuery(query.id, answer, CACHE_TIME_S, false, "", "", "", false);
  return true;
}
