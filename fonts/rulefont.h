#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "font.h"

// Applies a rule to every byte of the text, whatever the byte is; or to every character, a code
// point with what attaches to it (see characters.h), for rules that must not split one.
class RuleFont : public Font {
 public:
  using Rule = std::function<std::string(char)>;
  // Appends what one character becomes.
  using CharacterRule = std::function<void(std::string_view character, std::string& out)>;

  // Both throw std::exception when `rule` is empty.
  RuleFont(const std::string& name, Rule rule);
  RuleFont(const std::string& name, CharacterRule rule);

  void applyFont(const std::string& text, std::string& out, size_t limit) const override;
  const std::string& getName() const override;
  bool canApply(const std::string& text) const override;

 private:
  Rule rule;
  CharacterRule characterRule;
  std::string name;
};
