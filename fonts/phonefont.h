#pragma once

#include <string>

#include "font.h"

// Letters as multi-tap keypad digits, a dash between any two adjacent characters
// of which neither is white space. A multi-byte UTF-8 character counts as one
// character and is copied unchanged, so the result stays valid UTF-8.
class PhoneFont : public Font {
 public:
  // Key presses per letter, "a" at 0.
  static const std::string phonePad[26];

  PhoneFont() = default;

  void applyFont(const std::string& text, std::string& out, size_t limit) const override;
  const std::string& getName() const override;
  bool canApply(const std::string& text) const override;
};
