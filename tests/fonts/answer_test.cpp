#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inlineresults.h"
#include "quorvel.h"
#include "render.h"
#include "replacefont.h"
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
// the whole rendering. Each style answers alone, so that a rendering that changes nothing is still
// offered (it is all there is). Fails when a style's limit is counted in bytes or code points, when
// a cut rendering is sent, or when a blank one is.
TEST(AnswerLimits, EveryStyleWithinTheLimitAndNeverEmpty) {
  const std::vector<std::string> candidates = {"a", "c", "s",  "z",      "W",      "Q",          "0",      "7",     "(",
                                               "?", " ", "\t", "\u00E9", "\u0436", "\U0001F600", "\u3000", "\u200B"};
  // Texts made only of what Telegram takes for nothing: every style must leave out what stays so.
  const std::vector<std::string> blanks = {"\u3000", "\u00A0",          "\u200B",      "\uFEFF",
                                           "\u2800", " \u3000\u200B\n", "\u2003\u202F"};
  for (const std::string& title : allStyles()) {
    const auto font = std::move(makeFonts({title}).front());
    const Quorvel bot(makeFonts({title}));
    std::vector<std::string> cases = blanks;
    if (font->canApply("xy")) {
      std::string longest;
      size_t most = 0;
      for (const std::string& c : candidates)
        if (const size_t n = units(render(*font, c)); n > most) most = n, longest = c;
      for (const size_t times : {size_t{256}, size_t{2048}}) cases.push_back(repeated(longest, times));
    }
    for (const std::string& text : cases) {
      SCOPED_TRACE(title + ", " + std::to_string(text.size()) + " bytes");
      const json results = json::parse(bot.answerBody("1", text)).at("results");
      if (!font->canApply(text)) {
        EXPECT_TRUE(results.empty());
        continue;
      }
      const std::string full = render(*font, text);
      if (units(full) > 4096 || emptyForTelegram(full)) {
        EXPECT_TRUE(results.empty());
        continue;
      }
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0].at("message_text"), full);
    }
  }
}

// A result that looks like the text, or like an earlier result, is no choice: it is left out, and
// the others are numbered without a gap; when nothing is left, the answer is what it was before
// (every rendering). Old Phone changes only a text with a key of the pad in it, Upside Down only one
// it turns something of. Texts with letters in every word keep every result.
TEST(AnswerChoice, ResultsThatChangeNothingAreLeftOut) {
  const std::string privet = "\u041F\u0440\u0438\u0432\u0435\u0442";
  const struct Row {
    const char* name;
    std::vector<std::string> styles;
    std::string text;
    std::vector<std::string> offered;
  } rows[] = {
      {"Cyrillic, the default", defaultStyles(), privet + ", \u043C\u0438\u0440!", {"Binary"}},
      {"Cyrillic, every style",
       allStyles(),
       privet + ", \u043C\u0438\u0440!",
       {"Binary", "Strikethrough", "Underline", "Upside Down", "Slashed", "Overline", "Double Underline"}},
      {"Old Phone without a key", {"Old Phone", "Strikethrough"}, privet, {"Strikethrough"}},
      {"Old Phone with a digit", {"Old Phone", "Strikethrough"}, privet + "1", {"Old Phone", "Strikethrough"}},
      {"Old Phone with a keycap", {"Old Phone", "Strikethrough"}, "\U0001F44D1\uFE0F\u20E3", {"Strikethrough"}},
      {"Old Phone with punctuation", {"Old Phone", "Strikethrough"}, "?!", {"Strikethrough"}},
      {"Upside Down turning nothing", {"Upside Down", "Underline"}, privet + " \u0436", {"Underline"}},
      {"Upside Down turning a bracket", {"Upside Down", "Underline"}, "(" + privet + ")", {"Upside Down", "Underline"}},
      {"Upside Down the same turned", {"Upside Down", "Underline"}, "()", {"Underline"}},
      {"digits", {"Fancy", "Bold", "Sans", "Old Phone"}, "42", {"Bold", "Sans", "Old Phone"}},
      {"a blank left", {"Strikethrough", "Binary"}, "\u3000", {"Binary"}},
      {"nothing changed: as before", {"Bold", "Italic", "Old Phone"}, privet, {"Bold", "Italic", "Old Phone"}},
      {"letters in every word, the default",
       defaultStyles(),
       "Hello, World!",
       {"Fancy", "Fraktur", "Double", "Cursed", "Old Phone", "monospace", "Circles", "Boxes", "Negative Circles",
        "Negative Boxes", "Binary", "WIDE"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Quorvel bot(makeFonts(row.styles));
    const json results = json::parse(bot.answerBody("1", row.text)).at("results");
    std::vector<std::string> offered;
    for (size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i].at("id"), i + 1);
      offered.push_back(results[i].at("title"));
    }
    EXPECT_EQ(offered, row.offered);
  }
}

// Fonts that render a text alike, whatever their titles: only the first of each rendering is
// offered, wherever the others stand. Fails when a rendering is compared with the query's text alone
// or with the result just before it, or when one left out takes a number.
TEST(AnswerChoice, TheSameRenderingOnce) {
  std::array<std::string, 52> upper, lower;
  for (int k = 0; k < 26; ++k) {
    upper[k] = upper[26 + k] = std::string(1, static_cast<char>('A' + k));
    lower[k] = lower[26 + k] = std::string(1, static_cast<char>('a' + k));
  }
  std::vector<std::unique_ptr<Font>> fonts;
  for (const auto& [title, table] : {std::pair{"Upper", &upper},
                                     {"Lower", &lower},
                                     {"Upper again", &upper},
                                     {"Lower again", &lower},
                                     {"Upper once more", &upper}})
    fonts.push_back(std::make_unique<ReplaceFont>(title, table->data()));
  fonts.push_back(std::move(makeFonts({"Binary"}).front()));
  const Quorvel bot(std::move(fonts));
  const struct {
    std::string text;
    std::vector<std::pair<std::string, std::string>> offered;  // title and text
  } rows[] = {
      {"Mixed", {{"Upper", "MIXED"}, {"Lower", "mixed"}, {"Binary", "01001101 01101001 01111000 01100101 01100100 "}}},
      // The text itself in lower case: "Lower" changes nothing, so the first "Upper" is all.
      {"ab", {{"Upper", "AB"}, {"Binary", "01100001 01100010 "}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const json results = json::parse(bot.answerBody("1", row.text)).at("results");
    std::vector<std::pair<std::string, std::string>> offered;
    for (size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i].at("id"), i + 1);
      offered.emplace_back(results[i].at("title"), results[i].at("message_text"));
    }
    EXPECT_EQ(offered, row.offered);
  }
}

}  // namespace
