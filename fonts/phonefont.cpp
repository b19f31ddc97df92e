#include "phonefont.h"

#include <algorithm>

#include "utf8.h"

namespace {

// isspace() of the "C" locale, without its locale lookup or its trap for negative chars.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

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
  if (text.empty()) return;
  // Worst case is a lone "s" or "z": four digits and a dash.
  out.reserve(std::min(text.size(), limit) * 5);
  bool prevSpace = isSpace(text.front());
  for (std::size_t i = 0; i < text.size() && out.size() <= limit; ++i) {
    const char c = text[i];
    // Continuation bytes belong to the character before them: no dash, no flag change.
    if (i > 0 && !utf8::isContinuation(c)) {
      const bool cur = isSpace(c);
      if (!prevSpace && !cur) out.push_back('-');
      prevSpace = cur;
    }
    if (c >= 'a' && c <= 'z')
      out.append(phonePad[c - 'a']);
    else if (c >= 'A' && c <= 'Z')
      out.append(phonePad[c - 'A']);
    else
      out.push_back(c);
  }
}

const std::string& PhoneFont::getName() const {
  static const std::string name = "Old Phone";
  return name;
}

bool PhoneFont::canApply(const std::string&) const { return true; }
