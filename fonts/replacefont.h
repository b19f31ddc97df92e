#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "font.h"

// Replaces each ASCII letter by an entry of a 52-string table: "a".."z" at 0..25, "A".."Z" at
// 26..51; optionally each digit by an entry of a 10-string table, and some other ASCII characters.
// Every other byte passes through.
class ReplaceFont : public Font {
 public:
  // REVERSED writes the characters in the opposite order, each with what attaches to it (a text
  // turned half round).
  enum class Order { FORWARD, REVERSED };

  // An ASCII character other than a letter or digit, and what it becomes.
  struct Symbol {
    char ascii;
    std::string_view replacement;
  };

  // The tables are not owned; they must outlive the font (the catalogue's have static storage).
  // Without `digits` the digits stay as they are.
  ReplaceFont(const std::string& name, const std::string* table, const std::string* digits = nullptr,
              const std::vector<Symbol>& symbols = {}, Order order = Order::FORWARD);

  void applyFont(const std::string& text, std::string& out, size_t limit) const override;
  const std::string& getName() const override;
  bool canApply(const std::string& text) const override;
  // Reversed, a text none of whose characters has an entry but itself is only turned round.
  bool changes(const std::string& text, const std::string& rendered) const override;

 private:
  void replace(const std::string& text, std::string& out, size_t limit) const;

  std::string name;
  // What each ASCII byte becomes, itself where nothing replaces it.
  std::array<std::string_view, 128> entries;
  Order order;
};
