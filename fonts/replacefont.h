#pragma once

#include <string>

#include "font.h"

// Replaces each ASCII letter by an entry of a 52-string table: "a".."z" at 0..25,
// "A".."Z" at 26..51. Every other byte passes through.
class ReplaceFont : public Font {
 public:
  // The table is not owned; it must outlive the font (the catalogue's have static storage).
  ReplaceFont(const std::string& name, const std::string* table);

  void applyFont(const std::string& text, std::string& out, size_t limit) const override;
  const std::string& getName() const override;
  bool canApply(const std::string& text) const override;

 private:
  std::string name;
  const std::string* table;
};
