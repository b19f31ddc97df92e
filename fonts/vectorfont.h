#pragma once

#include <string>

#include "font.h"

// One character with a combining right arrow above it; only one-byte texts qualify,
// since the arrow would otherwise sit on the last character alone.
class VectorFont : public Font {
 public:
  // U+20D7 COMBINING RIGHT ARROW ABOVE in UTF-8.
  static const std::string vectorSymbol;

  VectorFont() = default;

  void applyFont(const std::string& text, std::string& out, size_t limit) const override;
  const std::string& getName() const override;
  bool canApply(const std::string& text) const override;
};
