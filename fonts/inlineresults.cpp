#include "inlineresults.h"

#include <utility>

#include "characters.h"
#include "utf8.h"

namespace {

// No UTF-16 unit takes more than three bytes (a four-byte sequence is two units): a rendering
// longer than this is over the limit whatever it holds, and its font may stop there.
constexpr size_t MAX_MESSAGE_BYTES = 3 * MAX_MESSAGE_UTF16;

// What Telegram's server turns into a blank before it trims a text, and what it then ignores.
bool empty(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
  switch (cp) {
    case 0x00A0:
    case 0x1680:
    case 0x180E:
    case 0x202E:
    case 0x202F:
    case 0x205F:
    case 0x2800:
    case 0x3000:
    case 0xFEFF:
    case 0xFFFC:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200F;
  }
}

}  // namespace

bool countsAsEmpty(std::string_view text) {
  for (size_t pos = 0, length = 0; pos < text.size(); pos += length)
    if (!empty(characters::decode(text, pos, length))) return false;
  return true;
}

bool renderOffered(const Font& font, const std::string& text, std::string& out) {
  out.clear();
  font.applyFont(text, out, MAX_MESSAGE_BYTES);
  return utf8::utf16Length(out) <= MAX_MESSAGE_UTF16 && !countsAsEmpty(out);
}

std::vector<InlineResult> inlineResults(const std::vector<std::unique_ptr<Font>>& fonts, const std::string& text) {
  std::vector<InlineResult> results;
  for (const auto& font : fonts) {
    if (!font->canApply(text)) continue;
    std::string rendered;
    if (renderOffered(*font, text, rendered)) results.push_back({font->getName(), std::move(rendered)});
  }
  return results;
}
