#pragma once

#include <functional>
#include <string>

#include "font.h"

// Applies a rule to every byte of the text, whatever the byte is.
class RuleFont : public Font {
 public:
  using Rule = std::function<std::string(char)>;

  // Throws std::exception when `rule` is empty.
  RuleFont(const std::string& name, Rule rule);

  void applyFont(const std::string& text, std::string& out, size_t limit) const override;
  const std::string& getName() const override;
  bool canApply(const std::string& text) const override;

 private:
  Rule rule;
  std::string name;
};
