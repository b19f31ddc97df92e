/*
 * Renders the text in each font that accepts it and collects the usable renderings as article
 * objects in a JSON array, which is empty when there are none.
 */
#include "inlineresults.h"

#include <cctype>
#include <cstdint>

#include "telegram/messageobjects.h"

namespace {

constexpr size_t MAX_MESSAGE_UTF16 = 4096;

bool isBlank(const std::string& text) {
  for (const char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

TelegramAPI::json inlineResults(const std::vector<std::unique_ptr<Font>>& fonts, const std::string& text) {
  TelegramAPI::json answer = TelegramAPI::json::array();
  uint8_t id = 1;
  for (const auto& font : fonts) {
    if (!font->canApply(text)) continue;
    std::string rendered;
    font->applyFont(text, rendered);
    if (TelegramAPI::utf16Length(rendered) > MAX_MESSAGE_UTF16 || isBlank(rendered)) continue;
    TelegramAPI::json result = TelegramAPI::json::object();
    result["type"] = "article";
    // Advances only for a result that is kept: when the second of three fonts is skipped, the
    // others get 1 and 2.
    result["id"] = id++;
    result["title"] = font->getName();
    // Copied before the next line moves the string away.
    result["description"] = rendered;
    result["message_text"] = std::move(rendered);
    answer.push_back(std::move(result));
  }
  return answer;
}
