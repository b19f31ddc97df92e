#include "inlineresults.h"

#include <cctype>
#include <utility>

#include "utf8.h"

namespace {

// No UTF-16 unit takes more than three bytes (a four-byte sequence is two units): a rendering
// longer than this is over the limit whatever it holds, and its font may stop there.
constexpr size_t MAX_MESSAGE_BYTES = 3 * MAX_MESSAGE_UTF16;

bool isBlank(const std::string& text) {
  for (const char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::vector<InlineResult> inlineResults(const std::vector<std::unique_ptr<Font>>& fonts, const std::string& text) {
  std::vector<InlineResult> results;
  for (const auto& font : fonts) {
    if (!font->canApply(text)) continue;
    std::string rendered;
    font->applyFont(text, rendered, MAX_MESSAGE_BYTES);
    if (utf8::utf16Length(rendered) > MAX_MESSAGE_UTF16 || isBlank(rendered)) continue;
    results.push_back({font->getName(), std::move(rendered)});
  }
  return results;
}
