#include "jsonstring.h"

#include <cstdint>
#include <cstring>

namespace utf8 {

namespace {

constexpr uint64_t ONES = 0x0101010101010101;
constexpr uint64_t HIGHS = 0x8080808080808080;

// Whether one of the eight bytes of `w` is below `n` (n up to 0x80), or equals `c`: the bit tricks
// of "Bit Twiddling Hacks" (haszero, hasless). A byte from 0x80 up never counts as below.
constexpr uint64_t below(uint64_t w, uint64_t n) { return (w - n * ONES) & ~w & HIGHS; }
constexpr uint64_t equal(uint64_t w, uint64_t c) { return below(w ^ (c * ONES), 1); }

// Most renderings hold nothing to escape: eight bytes at a time pass unless one of them is a quote,
// a backslash or a control character.
bool needsEscape(const char* eight) {
  uint64_t w;
  std::memcpy(&w, eight, sizeof w);
  return (below(w, 0x20) | equal(w, '"') | equal(w, '\\')) != 0;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i + 8 <= text.size() && !needsEscape(text.data() + i)) {
      i += 7;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + from, i - from);
    from = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"':
      case '\\':
        out.push_back(static_cast<char>(c));
        break;
      case '\b':
        out.push_back('b');
        break;
      case '\f':
        out.push_back('f');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\r':
        out.push_back('r');
        break;
      case '\t':
        out.push_back('t');
        break;
      default:
        out.append("u00");
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
    }
  }
  out.append(text.data() + from, text.size() - from);
  out.push_back('"');
}

}  // namespace utf8
