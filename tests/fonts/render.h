// A font applied to a whole text, without the length limit.
#pragma once

#include <string>

#include "font.h"

inline std::string render(const Font& font, const std::string& text) {
  std::string out;
  font.applyFont(text, out, Font::NO_LIMIT);
  return out;
}
