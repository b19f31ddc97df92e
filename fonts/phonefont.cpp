#include "phonefont.h"

#include <algorithm>

#include "characters.h"

namespace {

// isspace() of the "C" locale, without its locale lookup or its trap for negative chars.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

const std::string PhoneFont::phonePad[26] = {
    "2", "22", "222",          // a b c
    "3", "33", "333",          // d e f
    "4", "44", "444",          // g h i
    "5", "55", "555",          // j k l
    "6", "66", "666",          // m n o
    "7", "77", "777", "7777",  // p q r s
    "8", "88", "888",          // t u v
    "9", "99", "999", "9999",  // w x y z
};

void PhoneFont::applyFont(const std::string& text, std::string& out, size_t limit) const {
  // Worst case is a lone "s" or "z": four digits and a dash.
  out.reserve(std::min(text.size(), limit) * 5);
  // No dash before the first character.
  bool prevSpace = true;
  for (size_t pos = 0; pos < text.size() && out.size() <= limit;) {
    const size_t next = characters::end(text, pos);
    const char c = text[pos];
    const bool cur = isSpace(c);
    if (!prevSpace && !cur) out.push_back('-');
    prevSpace = cur;
    if (isLetter(c)) {
      out.append(phonePad[(c | 0x20) - 'a']);  // either case
      ++pos;
    }
    // The character itself, or the marks after its letter.
    out.append(text, pos, next - pos);
    pos = next;
  }
}

const std::string& PhoneFont::getName() const {
  static const std::string name = "Old Phone";
  return name;
}

bool PhoneFont::canApply(const std::string&) const { return true; }

bool PhoneFont::changes(const std::string& text, const std::string& rendered) const {
  // Most texts without a key have no ASCII letter or digit at all: no need to walk their characters.
  const auto key = [](char c) { return isLetter(c) || (c >= '0' && c <= '9'); };
  if (rendered == text || std::none_of(text.begin(), text.end(), key)) return false;
  for (size_t pos = 0; pos < text.size();) {
    const size_t next = characters::end(text, pos);
    // A digit alone is a key; one in a keycap emoji is part of the picture.
    if (isLetter(text[pos]) || (next == pos + 1 && text[pos] >= '0' && text[pos] <= '9')) return true;
    pos = next;
  }
  return false;
}
