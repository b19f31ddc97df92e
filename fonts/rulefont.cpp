#include "rulefont.h"

#include <algorithm>
#include <exception>
#include <utility>

RuleFont::RuleFont(const std::string& name, Rule rule) : rule(std::move(rule)), name(name) {
  if (!this->rule) throw std::exception();
}

void RuleFont::applyFont(const std::string& text, std::string& out, size_t limit) const {
  out.reserve(std::min(text.size(), limit));
  for (const char c : text) {
    if (out.size() > limit) return;
    out.append(rule(c));
  }
}

const std::string& RuleFont::getName() const { return name; }

bool RuleFont::canApply(const std::string&) const { return true; }
