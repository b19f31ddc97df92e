#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inlineresults.h"
#include "quorvel.h"
#include "render.h"
#include "styles.h"
#include "treeanswer.h"

using nlohmann::json;

namespace {

std::string repeated(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// UTF-16 units counted apart from the fonts' own count: code points, two for each past U+FFFF.
size_t units(const std::string& s) {
  size_t n = 0;
  for (const unsigned char c : s) n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  return n;
}

// What the notes on Telegram list as turned into blanks or dropped before a text is called empty,
// written out here apart from the fonts' own list.
bool emptyForTelegram(const std::string& text) {
  static const std::u32string EMPTY =
      U" \t\n\v\f\r\u00A0\u1680\u180E\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A\u200B\u200C"
      U"\u200D\u200E\u200F\u202E\u202F\u205F\u2800\u3000\uFEFF\uFFFC";
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? lead : lead & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (EMPTY.find(cp) == std::u32string::npos) return false;
    i += n;
  }
  return true;
}

struct Text {
  const char* name;
  std::string text;
};

// Texts that reach the writer's every branch: each escape the JSON library writes (quote, backslash,
// the named controls, \u00XX in lower-case hex for the others; DEL and "/" as they are), runs of
// eight bytes with and without one, multi-byte characters, and renderings at and past the limit.
const std::vector<Text>& texts() {
  static const std::vector<Text> all = {
      {"one letter", "a"},
      {"words", "Hello, World! 42"},
      {"every escape", "q\"\\/\b\f\n\r\t\x01\x1F\x7F z"},
      {"controls in runs", "abcdefgh\x02ijklmnop\"qrstuvw\\xyz"},
      {"Cyrillic and emoji", "\u041F\u0440\u0438\u0432\u0435\u0442 \U0001F600 e\u0301 \U0001F1E9\U0001F1EA"},
      {"digits and brackets", "(0123456789) [x] {y} <z> ?!&,"},
      {"256 letters", repeated("Zq", 128)},
      {"2048 a", std::string(2048, 'a')},
      {"4097 a", std::string(4097, 'a')},
      {"blanks", "   "},
      {"ideographic space", "\u3000"},
  };
  return all;
}

// The body the bot writes is the body the document tree gave, byte for byte, for every style and
// for the default thirteen. Fails on any escape written otherwise (upper-case hex, "/" escaped, DEL
// escaped), a key out of order, an id written as a string, the second text escaped twice.
TEST(AnswerBody, TheSameBytesAsTheDocumentTree) {
  const std::vector<std::vector<std::string>> choices = {defaultStyles(), allStyles()};
  for (const auto& choice : choices) {
    const Quorvel bot(makeFonts(choice));
    const auto fonts = makeFonts(choice);
    for (const Text& t : texts()) {
      SCOPED_TRACE(std::to_string(choice.size()) + " styles, " + t.name);
      EXPECT_EQ(bot.answerBody("4000000000000000001", t.text), treeAnswerBody(fonts, "4000000000000000001", t.text));
    }
  }
  // The query's id is escaped alike.
  const Quorvel bot;
  EXPECT_EQ(bot.answerBody("q\"\\\x01", "a"), treeAnswerBody(makeCatalogue(), "q\"\\\x01", "a"));
}

// A text that isn't UTF-8 can't be written as JSON; the document tree refused it with its own error.
TEST(AnswerBody, RefusesInvalidUtf8) {
  const Quorvel bot;
  EXPECT_THROW(bot.answerBody("1", "ab\xFF"), std::invalid_argument);
  EXPECT_THROW(bot.answerBody("1", "\xE2\x82"), std::invalid_argument);
}

// Every style, with the longest renderings it makes: 256 (the most an inline query holds) and then
// 2048 of the character it renders longest. A result is offered exactly when its whole rendering
// fits Telegram's 4096 UTF-16 units and is not empty as Telegram counts it; every offered text is
// the whole rendering, numbered without gaps. Fails when a style's limit is counted in bytes or code
// points, when a cut rendering is sent, or when a blank one is.
TEST(AnswerLimits, EveryStyleWithinTheLimitAndNeverEmpty) {
  const auto fonts = makeFonts(allStyles());
  const Quorvel bot(makeFonts(allStyles()));
  const std::vector<std::string> candidates = {"a", "c", "s",  "z",      "W",      "Q",          "0",      "7",     "(",
                                               "?", " ", "\t", "\u00E9", "\u0436", "\U0001F600", "\u3000", "\u200B"};
  std::vector<Text> cases;
  for (const auto& font : fonts) {
    if (!font->canApply("xy")) continue;
    std::string longest;
    size_t most = 0;
    for (const std::string& c : candidates)
      if (const size_t n = units(render(*font, c)); n > most) most = n, longest = c;
    for (const size_t times : {size_t{256}, size_t{2048}})
      cases.push_back({font->getName().c_str(), repeated(longest, times)});
  }
  // Texts made only of what Telegram takes for nothing: every style must leave out what stays so.
  for (const char* blank : {"\u3000", "\u00A0", "\u200B", "\uFEFF", "\u2800", " \u3000\u200B\n", "\u2003\u202F"})
    cases.push_back({"blank", blank});
  for (const Text& t : cases) {
    SCOPED_TRACE(std::string(t.name) + ", " + std::to_string(t.text.size()) + " bytes");
    const json results = json::parse(bot.answerBody("1", t.text)).at("results");
    std::vector<std::string> offered;
    for (size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i].at("id"), i + 1);
      offered.push_back(results[i].at("title"));
    }
    std::vector<std::string> expected;
    std::map<std::string, std::string> whole;
    for (const auto& font : fonts) {
      if (!font->canApply(t.text)) continue;
      const std::string full = render(*font, t.text);
      if (units(full) <= 4096 && !emptyForTelegram(full)) expected.push_back(font->getName());
      whole[font->getName()] = full;
    }
    EXPECT_EQ(offered, expected);
    for (const json& r : results) {
      const std::string text = r.at("message_text");
      EXPECT_EQ(text, whole[r.at("title")]) << r.at("title");
      EXPECT_LE(units(text), 4096u);
      EXPECT_FALSE(emptyForTelegram(text)) << r.at("title");
    }
  }
}

}  // namespace
