#include "vectorfont.h"

const std::string VectorFont::vectorSymbol = "\xE2\x83\x97";

// Four bytes at most: no limit can cut them short.
void VectorFont::applyFont(const std::string& text, std::string& out, size_t) const {
  if (text.empty()) return;
  out.reserve(1 + vectorSymbol.size());
  out.push_back(text.front());
  out.append(vectorSymbol);
}

const std::string& VectorFont::getName() const {
  static const std::string name = "Vector";
  return name;
}

bool VectorFont::canApply(const std::string& text) const { return text.size() == 1; }
