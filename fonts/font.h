#pragma once

#include <string>

// A look-alike rendering of a text. Texts are UTF-8 byte strings; fonts are
// immutable once built and are owned and deleted through this interface.
class Font {
 public:
  virtual ~Font() = default;

  // Callers pass an empty `out` and call this only after canApply(text).
  virtual void applyFont(const std::string& text, std::string& out) const = 0;
  virtual const std::string& getName() const = 0;
  virtual bool canApply(const std::string& text) const = 0;
};
