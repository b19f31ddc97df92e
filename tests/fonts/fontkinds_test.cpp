#include <gtest/gtest.h>

#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "phonefont.h"
#include "render.h"
#include "replacefont.h"
#include "rulefont.h"
#include "utf8check.h"
#include "vectorfont.h"

namespace {

struct Case {
  const char* name;
  std::string text;
  std::string expected;
};

// Small letters as "<x>", capitals as "{X}", so a wrong half or a shifted index shows.
class ReplaceFontTest : public testing::Test {
 protected:
  ReplaceFontTest() {
    for (int k = 0; k < 26; ++k) {
      table[k] = std::string("<") + static_cast<char>('a' + k) + ">";
      table[26 + k] = std::string("{") + static_cast<char>('A' + k) + "}";
    }
  }
  std::array<std::string, 52> table;
};

// Catches letters taken from the wrong half of the table and non-letters, even the
// bytes next to the letter ranges or inside a UTF-8 character, being replaced.
TEST_F(ReplaceFontTest, ReplacesAsciiLettersOnly) {
  const ReplaceFont font("Markers", table.data());
  const Case cases[] = {
      {"mixed", "Hello, World! 42", "{H}<e><l><l><o>, {W}<o><r><l><d>! 42"},
      {"range ends", "azAZ", "<a><z>{A}{Z}"},
      {"neighbours of the ranges", "@[`{", "@[`{"},
      {"two-byte character", "\xC3\xA9", "\xC3\xA9"},
      {"letters around non-ASCII", "a\xC3\xA9Z", "<a>\xC3\xA9{Z}"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(render(font, c.text), c.expected) << c.name;
  EXPECT_EQ(font.getName(), "Markers");
  EXPECT_TRUE(font.canApply(""));
}

// Digits and the chosen symbols are replaced only where the font has them; the reversed order
// keeps each character whole: a multi-byte sequence, a mark on its letter, an emoji with its skin
// tone or joined by a zero width joiner, a flag's two regional indicators, CR LF. Fails when the
// reversal goes byte by byte or code point by code point, or when a mark is left on the wrong side.
TEST_F(ReplaceFontTest, DigitsSymbolsAndReversedOrder) {
  std::array<std::string, 10> digits;
  for (int k = 0; k < 10; ++k) digits[k] = std::string("#") + static_cast<char>('0' + k);
  const std::vector<ReplaceFont::Symbol> symbols = {{'(', ")"}, {')', "("}, {'?', "\u00BF"}};
  const ReplaceFont forward("Forward", table.data(), digits.data(), symbols);
  // One character an entry, so that the order shows: the other case of each letter.
  std::array<std::string, 52> swapped;
  for (int k = 0; k < 26; ++k) {
    swapped[k] = std::string(1, static_cast<char>('A' + k));
    swapped[26 + k] = std::string(1, static_cast<char>('a' + k));
  }
  const ReplaceFont reversed("Reversed", swapped.data(), nullptr, symbols, ReplaceFont::Order::REVERSED);
  const Case forwardCases[] = {
      {"digits", "a1 09", "<a>#1 #0#9"},
      {"symbols", "(b)?!", ")<b>(\u00BF!"},
  };
  for (const auto& c : forwardCases) EXPECT_EQ(render(forward, c.text), c.expected) << c.name;
  const Case reversedCases[] = {
      {"letters and digits stay without a digit table", "ab1", "1BA"},
      {"brackets face the other way", "(a)?", "\u00BF(A)"},
      {"multi-byte characters", "\u00E9\u0436\U0001F600", "\U0001F600\u0436\u00E9"},
      {"a mark stays after its letter", "e\u0301x", "XE\u0301"},
      {"marks on a multi-byte character", "\u0436\u0301\u0300 ", " \u0436\u0301\u0300"},
      {"skin tone", "\U0001F44D\U0001F3FDa", "A\U0001F44D\U0001F3FD"},
      {"joined emoji", "\U0001F468\u200D\U0001F469\u200D\U0001F467 b", "B \U0001F468\u200D\U0001F469\u200D\U0001F467"},
      {"emoji with a variation selector", "\u2764\uFE0Fa", "A\u2764\uFE0F"},
      {"flags", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA"},
      {"line breaks", "a\r\nb\n", "\nB\r\nA"},
      {"empty", "", ""},
  };
  for (const auto& c : reversedCases) EXPECT_EQ(render(reversed, c.text), c.expected) << c.name;
}

// The rule must see every byte, including each byte of a multi-byte character.
TEST(RuleFontTest, AppliesRuleToEveryByte) {
  const RuleFont font("Hex", [](char c) {
    static const char digits[] = "0123456789ABCDEF";
    const auto v = static_cast<unsigned char>(c);
    return std::string{digits[v >> 4], digits[v & 0xF], '.'};
  });
  const Case cases[] = {
      {"ascii", "Hi 5", "48.69.20.35."},
      {"two-byte character", "\xC3\xA9", "C3.A9."},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(render(font, c.text), c.expected) << c.name;
  EXPECT_EQ(font.getName(), "Hex");
  EXPECT_TRUE(font.canApply(""));
}

// A character rule sees whole characters: a code point with what attaches to it.
TEST(RuleFontTest, AppliesCharacterRuleToWholeCharacters) {
  const RuleFont font("Bars", RuleFont::CharacterRule([](std::string_view c, std::string& out) {
                        out.append(c);
                        out.push_back('|');
                      }));
  const Case cases[] = {
      {"ascii", "ab ", "a|b| |"},
      {"multi-byte", "\u00E9\U0001F600", "\u00E9|\U0001F600|"},
      {"marks", "e\u0301\u0302x", "e\u0301\u0302|x|"},
      {"a mark with no letter before it", "\u0301a", "\u0301|a|"},
      {"joined emoji and a flag", "\U0001F468\u200D\U0001F469\U0001F1E9\U0001F1EA",
       "\U0001F468\u200D\U0001F469|\U0001F1E9\U0001F1EA|"},
      {"a joiner at the end", "a\u200D", "a\u200D|"},
      {"a byte cut off its sequence", "\xE2\x82", "\xE2|\x82|"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(font, c.text), c.expected) << c.name;
}

TEST(RuleFontTest, RejectsEmptyRule) {
  EXPECT_THROW(RuleFont("Nothing", RuleFont::Rule{}), std::exception);
  EXPECT_THROW(RuleFont("Nothing", RuleFont::CharacterRule{}), std::exception);
}

// A longer text would put the arrow on its last character only.
TEST(VectorFontTest, AppliesToOneByteTextsOnly) {
  const VectorFont font;
  const struct {
    const char* name;
    std::string text;
    bool applies;
  } cases[] = {
      {"empty", "", false},      {"two letters", "ab", false}, {"two-byte character", "\xC3\xA9", false},
      {"one letter", "v", true}, {"one digit", "7", true},
  };
  for (const auto& c : cases) EXPECT_EQ(font.canApply(c.text), c.applies) << c.name;
  EXPECT_EQ(render(font, "v"), "v\xE2\x83\x97");
  EXPECT_EQ(VectorFont::vectorSymbol, "\xE2\x83\x97");
  EXPECT_EQ(font.getName(), "Vector");
}

// The multi-tap digits of every letter, derived from the keypad's key labels.
TEST(PhoneFontTest, KeypadMatchesMultiTap) {
  const char* const keys[] = {"abc", "def", "ghi", "jkl", "mno", "pqrs", "tuv", "wxyz"};
  for (int key = 0; key < 8; ++key) {
    const std::string letters = keys[key];
    for (std::size_t press = 0; press < letters.size(); ++press) {
      const char letter = letters[press];
      const std::string expected(press + 1, static_cast<char>('2' + key));
      EXPECT_EQ(PhoneFont::phonePad[letter - 'a'], expected) << letter;
      EXPECT_EQ(render(PhoneFont(), std::string(1, letter)), expected) << letter;
      EXPECT_EQ(render(PhoneFont(), std::string(1, letter - 'a' + 'A')), expected) << letter;
    }
  }
}

// Dashes go between adjacent non-blank characters, never next to white space.
TEST(PhoneFontTest, DashesBetweenNonBlankCharacters) {
  const PhoneFont font;
  const Case cases[] = {
      {"two words", "hi there", "44-444 8-44-33-777-33"},
      {"digit", "ab1", "2-22-1"},
      {"two blanks", "a  b", "2  22"},
      {"leading blank", " a", " 2"},
      {"trailing blank", "a ", "2 "},
      {"capitals", "SOS", "7777-666-7777"},
      {"punctuation", "Hi!", "44-444-!"},
      {"other white space", "a\tb\nc\rd\ve\ff", "2\t22\n222\r3\v33\f333"},
      {"blanks only", "  ", "  "},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(render(font, c.text), c.expected) << c.name;
  EXPECT_EQ(font.getName(), "Old Phone");
  EXPECT_TRUE(font.canApply(""));
}

// A dash between the bytes of one character would make invalid UTF-8, which the inline answer can't
// send, and one between the code points of a character as the reader sees it breaks it: a letter
// from its marks, an emoji from its skin tone, a family at its joiners, a flag into two letters, a
// keycap from its digit. Each is one character; a letter's marks follow its digits.
TEST(PhoneFontTest, KeepsCharactersWhole) {
  const PhoneFont font;
  const Case cases[] = {
      {"two-byte then letter",
       "\xC3\xA9"
       "a",
       "\xC3\xA9-2"},
      {"letter then two-byte", "a\xC3\xA9", "2-\xC3\xA9"},
      {"two-byte alone", "\xC3\xA9", "\xC3\xA9"},
      {"two-byte after blank", "a \xC3\xA9", "2 \xC3\xA9"},
      {"Cyrillic words", "Привет мир", "П-р-и-в-е-т м-и-р"},
      {"three-byte",
       "\xE2\x82\xAC"
       "1",
       "\xE2\x82\xAC-1"},
      {"four-byte between letters", "a\xF0\x9F\x98\x80z", "2-\xF0\x9F\x98\x80-9999"},
      {"a mark on a letter", "ae\u0301\u0302b", "2-33\u0301\u0302-22"},
      {"a mark on a capital", "E\u0301", "33\u0301"},
      {"a mark on a Cyrillic letter", "\u0439\u0301a", "\u0439\u0301-2"},
      {"skin tone", "\U0001F44D\U0001F3FD\U0001F44D", "\U0001F44D\U0001F3FD-\U0001F44D"},
      {"joined family", "\U0001F468\u200D\U0001F469\u200D\U0001F467x", "\U0001F468\u200D\U0001F469\u200D\U0001F467-99"},
      {"flags", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", "\U0001F1E9\U0001F1EA-\U0001F1EB\U0001F1F7"},
      {"keycap", "1\uFE0F\u20E3a", "1\uFE0F\u20E3-2"},
      {"a line break CR LF", "a\r\nb", "2\r\n22"},
  };
  for (const auto& c : cases) {
    const std::string out = render(font, c.text);
    EXPECT_EQ(out, c.expected) << c.name;
    EXPECT_TRUE(decodeUtf8(out)) << c.name;
  }
}

// A rendering with a limit is the start of the full one, stops within one step past the limit, and
// is whole when the full one fits. Fails when a kind ignores the limit, stops at it rather than past
// it (a rendering of exactly `limit` bytes cut short), or renders anything but the text's start.
TEST(FontLimit, EveryKindStopsJustPastTheLimit) {
  std::array<std::string, 52> markers;
  for (auto& entry : markers) entry = "<x>";
  const ReplaceFont replace("Markers", markers.data());
  const RuleFont rule("Twice", [](char c) { return std::string(2, c); });
  const RuleFont characterRule("Marked", RuleFont::CharacterRule([](std::string_view c, std::string& out) {
                                 out.append(c);
                                 out.append("\u0332");
                               }));
  const PhoneFont phone;
  const VectorFont vector;
  const struct {
    const Font& font;
    std::string text;
    size_t step;  // the most bytes one byte of text adds
  } kinds[] = {
      {replace, "Hello, World \xC3\xA9", 3},
      {rule, "Hello, World \xC3\xA9", 2},
      {characterRule, "Hello, e\u0301 \xC3\xA9", 5},  // "e" and its mark, then U+0332
      {phone, "sz sz \xC3\xA9 zz", 5},                // "s" and "z" after a letter: a dash and four digits
      {vector, "v", 4},
  };
  for (const auto& k : kinds) {
    const std::string full = render(k.font, k.text);
    for (const size_t limit : {size_t{0}, size_t{1}, full.size() / 2, full.size() - 1, full.size(), Font::NO_LIMIT}) {
      SCOPED_TRACE(k.font.getName() + " limit " + std::to_string(limit));
      std::string out;
      k.font.applyFont(k.text, out, limit);
      if (limit >= full.size() || k.step >= full.size()) {
        EXPECT_EQ(out, full);
      } else {
        EXPECT_EQ(full.substr(0, out.size()), out);
        EXPECT_GT(out.size(), limit);
        EXPECT_LE(out.size(), limit + k.step);
      }
    }
  }
  // Reversed, a rendering cut short is not the start of the whole one, but it is still longer than
  // the limit, so that a caller that leaves out what is too long leaves it out.
  const ReplaceFont reversed("Reversed", markers.data(), nullptr, {}, ReplaceFont::Order::REVERSED);
  const std::string text = "Hello, World";
  const std::string full = render(reversed, text);
  for (const size_t limit : {size_t{0}, full.size() / 2, full.size() - 1, full.size()}) {
    std::string out;
    reversed.applyFont(text, out, limit);
    if (limit >= full.size()) {
      EXPECT_EQ(out, full);
    } else {
      EXPECT_GT(out.size(), limit) << limit;
    }
  }
}

}  // namespace
