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
  // Whether `rendered`, the whole rendering of `text`, shows the text changed: not when it is the
  // text itself, nor when the font only set the text's own characters anew (dashes between them,
  // their order reversed) and changed none of them.
  virtual bool changes(const std::string& text, const std::string& rendered) const { return rendered != text; }
};
