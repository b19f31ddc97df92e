#include "inlineresults.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "characters.h"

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

// UTF-16 units of valid UTF-8, as utf8::utf16Length counts them: one per byte that starts a
// sequence, one more per four-byte sequence. Eight bytes at a time: renderings are long, and this
// pass over each one is part of every answer.
size_t utf16Units(std::string_view text) {
  constexpr uint64_t ONES = 0x0101010101010101;
  constexpr uint64_t HIGHS = 0x8080808080808080;
  // The flags (0x80 per byte) summed into the top byte: at most eight.
  const auto count = [](uint64_t flags) { return static_cast<size_t>(((flags >> 7) * ONES) >> 56); };
  size_t units = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, sizeof w);
    const uint64_t continuation = w & ~(w << 1) & HIGHS;                       // 10xxxxxx
    const uint64_t fourByteLead = w & (w << 1) & (w << 2) & (w << 3) & HIGHS;  // 1111xxxx
    units += 8 - count(continuation) + count(fourByteLead);
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  }
  return units;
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
  return utf16Units(out) <= MAX_MESSAGE_UTF16 && !countsAsEmpty(out);
}

std::vector<InlineResult> inlineResults(const std::vector<std::unique_ptr<Font>>& fonts, const std::string& text) {
  std::vector<InlineResult> results;
  results.reserve(fonts.size());
  // What Telegram takes but changes nothing, kept only while no result does.
  std::vector<InlineResult> unchanged;
  std::string rendered;
  for (const auto& font : fonts) {
    if (!font->canApply(text) || !renderOffered(*font, text, rendered)) continue;
    if (font->changes(text, rendered)) {
      if (std::none_of(results.begin(), results.end(), [&](const InlineResult& r) { return r.text == rendered; }))
        results.push_back({font->getName(), std::move(rendered)});
    } else if (results.empty()) {
      unchanged.push_back({font->getName(), std::move(rendered)});
    }
  }
  if (results.empty()) return unchanged;
  return results;
}
