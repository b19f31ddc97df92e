#pragma once

#include <cstddef>
#include <string>

// A look-alike rendering of a text. Texts are UTF-8 byte strings; fonts are
// immutable once built and are owned and deleted through this interface.
class Font {
 public:
  static constexpr size_t NO_LIMIT = std::string::npos;

  virtual ~Font() = default;

  // Callers pass an empty `out` and call this only after canApply(text). Once `out` holds more than
  // `limit` bytes the rest of the text is left: a caller that can't use a longer rendering spends
  // no time on it. NO_LIMIT renders it all.
  virtual void applyFont(const std::string& text, std::string& out, size_t limit) const = 0;
  virtual const std::string& getName() const = 0;
  virtual bool canApply(const std::string& text) const = 0;
};
