#pragma once

#include <string>

#include "font.h"

// Letters as multi-tap keypad digits, a dash between any two adjacent characters of which neither
// is white space. A character is what a reader sees as one (see characters.h): a multi-byte
// character, an emoji sequence or a letter with its marks gets one dash before it and after it, and
// a letter's marks follow its digits, so the result stays valid UTF-8.
class PhoneFont : public Font {
 public:
  // Key presses per letter, "a" at 0.
  static const std::string phonePad[26];

  PhoneFont() = default;

  void applyFont(const std::string& text, std::string& out, size_t limit) const override;
  const std::string& getName() const override;
  bool canApply(const std::string& text) const override;
  // A text without an ASCII letter or digit, the keys of the pad, only gets dashes; so does a text
  // whose only digits are keycap emoji.
  bool changes(const std::string& text, const std::string& rendered) const override;
};
