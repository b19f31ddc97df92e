/*
 * Feeds a text to one callable, by byte or by character, and gathers the output. Each constructor
 * sets one of the two rules and refuses an empty one, so applyFont picks the mode by testing
 * `rule`.
 */
#include "rulefont.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "characters.h"

RuleFont::RuleFont(const std::string& name, Rule rule) : rule(std::move(rule)), name(name) {
  if (!this->rule) throw std::exception();
}

RuleFont::RuleFont(const std::string& name, CharacterRule rule) : characterRule(std::move(rule)), name(name) {
  if (!characterRule) throw std::exception();
}

void RuleFont::applyFont(const std::string& text, std::string& out, size_t limit) const {
  out.reserve(std::min(text.size(), limit));
  if (rule) {
    for (const char c : text) {
      // Tested between bytes, so the output may pass `limit` by up to one replacement.
      if (out.size() > limit) return;
      out.append(rule(c));
    }
    return;
  }
  const std::string_view all(text);
  for (size_t pos = 0; pos < all.size() && out.size() <= limit;) {
    const size_t next = characters::end(all, pos);
    characterRule(all.substr(pos, next - pos), out);
    pos = next;
  }
}

const std::string& RuleFont::getName() const { return name; }

bool RuleFont::canApply(const std::string&) const { return true; }
