/*
 * Measures, checks and converts UTF-8 held in byte strings, with no state kept between calls. The
 * UTF-16 functions and decode step by the length that sequenceLength reads from a lead byte, and
 * don't check the bytes after it. firstInvalid uses strict ranges of its own instead, so a
 * non-empty text for which it returns npos meets decode's precondition. append goes the other way,
 * from code point to bytes.
 */
#include "utf8.h"

#include <algorithm>

namespace utf8 {

// Goes by the high bits alone: 0xC0 gives 2 and 0xF5 gives 4, though firstInvalid accepts neither
// as a lead.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

size_t utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = sequenceLength(static_cast<unsigned char>(text[pos]));
    units += length == 4 ? 2 : 1;
    pos += length;
  }
  return units;
}

size_t advanceUtf16(std::string_view text, size_t from, uint64_t units) {
  size_t pos = from;
  while (units > 0 && pos < text.size()) {
    const size_t length = sequenceLength(static_cast<unsigned char>(text[pos]));
    // The min keeps the unsigned count from wrapping: with one unit left before a four-byte
    // sequence, the whole sequence is passed, never half of it.
    units -= std::min<uint64_t>(units, length == 4 ? 2 : 1);
    // A sequence cut off by the end of the text would otherwise carry the position past it.
    pos = std::min(text.size(), pos + length);
  }
  return pos;
}

size_t firstInvalid(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range the second byte may take
    if (lead < 0x80)
      length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF)
      length = 2;
    else if (lead == 0xE0)
      length = 3, low = 0xA0;  // below: overlong
    else if (lead == 0xED)
      length = 3, high = 0x9F;  // above: surrogates
    else if (lead >= 0xE1 && lead <= 0xEF)
      length = 3;
    else if (lead == 0xF0)
      length = 4, low = 0x90;  // below: overlong
    else if (lead == 0xF4)
      length = 4, high = 0x8F;  // above: past U+10FFFF
    else if (lead >= 0xF1 && lead <= 0xF3)
      length = 4;
    else
      return i;
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= text.size()) return i;
      const auto byte = static_cast<unsigned char>(text[i + k]);
      // Only the second byte has a narrowed range. A failure returns the lead's position, not that
      // of the offending byte.
      if (k == 1 ? (byte < low || byte > high) : !isContinuation(text[i + k])) return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

char32_t decode(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = sequenceLength(lead);
  if (length == 1) return lead;
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC
  // starts as 2, becomes 0x82, then 0x20AC.
  char32_t c = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
  return c;
}

void append(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

}  // namespace utf8
