/*
 * Checks the font catalogue on two levels: the replacement tables entry by entry, and the fonts
 * themselves through render(). Most results pass through decodeUtf8 first, so malformed bytes fail
 * as such and the comparison is made on code points. The catalogue tests share a fixture that
 * builds its own set of fonts, while the table tests read the arrays directly. Those tables hold
 * small letters at 0 to 25 and capitals at 26 to 51, an order the index arithmetic here depends
 * on.
 */
#include "fonttables.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "render.h"
#include "styles.h"
#include "utf8check.h"

namespace {

class CatalogueTest : public testing::Test {
 protected:
  // Matches the whole name, case included. An unknown name throws, which gtest reports as a failed
  // test, so a misspelt name can't pass unnoticed. The reference stays valid as long as the
  // fixture keeps `fonts` unchanged.
  const Font& font(const std::string& name) const {
    for (const auto& f : fonts)
      if (f->getName() == name) return *f;
    throw std::runtime_error("no font " + name);
  }
  std::vector<std::unique_ptr<Font>> fonts = makeCatalogue();
};

TEST_F(CatalogueTest, NamesInOfferOrder) {
  const std::vector<std::string> expected = {
      "Fancy",   "Fraktur", "Double",           "Cursed",         "Old Phone", "monospace", "Vector",
      "Circles", "Boxes",   "Negative Circles", "Negative Boxes", "Binary",    "WIDE",
  };
  std::vector<std::string> names;
  for (const auto& f : fonts) names.push_back(f->getName());
  // Compares the whole list, so a font that is missing, added, renamed or out of place fails.
  EXPECT_EQ(names, expected);
}

// Each single-character table against its alphabet written out, small letters then capitals, as
// Unicode names them (looked up by name, not counted from a start): Double's seven capitals from
// Letterlike Symbols, and the three enclosed fonts with capitals for the small letters too.
// Decoding each entry checks the encoder as well. A wrong start, a missing exception or a bad byte
// shows per entry.
TEST(SingleCharacterTables, EveryEntryIsItsCodePoint) {
  const struct {
    const char* name;
    // A bare pointer carries no length: the loop below reads 52 entries, so each array must have
    // at least that many.
    const std::string* table;
    std::u32string small, capital;
  } tables[] = {
      {"fancyrepl", fancyrepl, U"𝓪𝓫𝓬𝓭𝓮𝓯𝓰𝓱𝓲𝓳𝓴𝓵𝓶𝓷𝓸𝓹𝓺𝓻𝓼𝓽𝓾𝓿𝔀𝔁𝔂𝔃", U"𝓐𝓑𝓒𝓓𝓔𝓕𝓖𝓗𝓘𝓙𝓚𝓛𝓜𝓝𝓞𝓟𝓠𝓡𝓢𝓣𝓤𝓥𝓦𝓧𝓨𝓩"},
      {"frakturrepl", frakturrepl, U"𝖆𝖇𝖈𝖉𝖊𝖋𝖌𝖍𝖎𝖏𝖐𝖑𝖒𝖓𝖔𝖕𝖖𝖗𝖘𝖙𝖚𝖛𝖜𝖝𝖞𝖟", U"𝕬𝕭𝕮𝕯𝕰𝕱𝕲𝕳𝕴𝕵𝕶𝕷𝕸𝕹𝕺𝕻𝕼𝕽𝕾𝕿𝖀𝖁𝖂𝖃𝖄𝖅"},
      {"doublerepl", doublerepl, U"𝕒𝕓𝕔𝕕𝕖𝕗𝕘𝕙𝕚𝕛𝕜𝕝𝕞𝕟𝕠𝕡𝕢𝕣𝕤𝕥𝕦𝕧𝕨𝕩𝕪𝕫", U"𝔸𝔹ℂ𝔻𝔼𝔽𝔾ℍ𝕀𝕁𝕂𝕃𝕄ℕ𝕆ℙℚℝ𝕊𝕋𝕌𝕍𝕎𝕏𝕐ℤ"},
      {"monospacere", monospacere, U"𝚊𝚋𝚌𝚍𝚎𝚏𝚐𝚑𝚒𝚓𝚔𝚕𝚖𝚗𝚘𝚙𝚚𝚛𝚜𝚝𝚞𝚟𝚠𝚡𝚢𝚣", U"𝙰𝙱𝙲𝙳𝙴𝙵𝙶𝙷𝙸𝙹𝙺𝙻𝙼𝙽𝙾𝙿𝚀𝚁𝚂𝚃𝚄𝚅𝚆𝚇𝚈𝚉"},
      {"circlesrepl", circlesrepl, U"ⓐⓑⓒⓓⓔⓕⓖⓗⓘⓙⓚⓛⓜⓝⓞⓟⓠⓡⓢⓣⓤⓥⓦⓧⓨⓩ", U"ⒶⒷⒸⒹⒺⒻⒼⒽⒾⒿⓀⓁⓂⓃⓄⓅⓆⓇⓈⓉⓊⓋⓌⓍⓎⓏ"},
      {"boxrepl", boxrepl, U"🄰🄱🄲🄳🄴🄵🄶🄷🄸🄹🄺🄻🄼🄽🄾🄿🅀🅁🅂🅃🅄🅅🅆🅇🅈🅉", U"🄰🄱🄲🄳🄴🄵🄶🄷🄸🄹🄺🄻🄼🄽🄾🄿🅀🅁🅂🅃🅄🅅🅆🅇🅈🅉"},
      {"ncirclerepl", ncirclerepl, U"🅐🅑🅒🅓🅔🅕🅖🅗🅘🅙🅚🅛🅜🅝🅞🅟🅠🅡🅢🅣🅤🅥🅦🅧🅨🅩", U"🅐🅑🅒🅓🅔🅕🅖🅗🅘🅙🅚🅛🅜🅝🅞🅟🅠🅡🅢🅣🅤🅥🅦🅧🅨🅩"},
      {"nboxrepl", nboxrepl, U"🅰🅱🅲🅳🅴🅵🅶🅷🅸🅹🅺🅻🅼🅽🅾🅿🆀🆁🆂🆃🆄🆅🆆🆇🆈🆉", U"🅰🅱🅲🅳🅴🅵🅶🅷🅸🅹🅺🅻🅼🅽🅾🅿🆀🆁🆂🆃🆄🆅🆆🆇🆈🆉"},
      {"widerepl", widerepl, U"ａｂｃｄｅｆｇｈｉｊｋｌｍｎｏｐｑｒｓｔｕｖｗｘｙｚ",
       U"ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯＰＱＲＳＴＵＶＷＸＹＺ"},
  };
  for (const auto& t : tables) {
    // A char32_t string counts code points, so 26 means one per letter. A character lost from a
    // literal would otherwise shift the expectation for all letters after it.
    ASSERT_EQ(t.small.size(), 26u) << t.name;
    ASSERT_EQ(t.capital.size(), 26u) << t.name;
    for (int i = 0; i < 52; ++i) {
      // For i = 28, k is 2: the letter is 'C' and the entry is compared with capital[2].
      const int k = i % 26;
      const char letter = static_cast<char>(i < 26 ? 'a' + k : 'A' + k);
      const auto cps = decodeUtf8(t.table[i]);
      ASSERT_TRUE(cps) << t.name << " " << letter;
      EXPECT_EQ(*cps, std::u32string(1, i < 26 ? t.small[k] : t.capital[k])) << t.name << " " << letter;
    }
  }
}

struct FontCase {
  const char* font;
  std::string text;
  std::u32string expected;
};

// The catalogue wires each name to its table or rule.
TEST_F(CatalogueTest, RendersKnownTexts) {
  // Binary goes by bytes: \xC3\xA9 gives two groups of eight digits, each followed by a blank, and
  // a lone \xFF still gives one. Old Phone repeats the key's digit, so "hi" is 44, a hyphen, 444.
  // In U"\U0001D68A1" the escape takes exactly eight digits, which leaves the last 1 as a plain
  // character.
  const FontCase cases[] = {
      {"Fancy", "Abc", U"\U0001D4D0\U0001D4EB\U0001D4EC"},
      {"Fraktur", "Az", U"\U0001D56C\U0001D59F"},
      {"Double", "CHNPQRZ", U"\u2102\u210D\u2115\u2119\u211A\u211D\u2124"},
      {"Double", "DO", U"\U0001D53B\U0001D546"},
      {"monospace", "a1", U"\U0001D68A1"},
      {"Circles", "Az", U"\u24B6\u24E9"},
      {"Boxes", "ab", U"\U0001F130\U0001F131"},
      {"Boxes", "AB", U"\U0001F130\U0001F131"},
      {"Negative Circles", "zZ", U"\U0001F169\U0001F169"},
      {"Negative Boxes", "aZ", U"\U0001F170\U0001F189"},
      {"WIDE", "Hi 5", U"\uFF28\uFF49 5"},
      {"Old Phone", "hi", U"44-444"},
      {"Vector", "v", U"v\u20D7"},
      {"Binary", "A", U"01000001 "},
      {"Binary", "Hi", U"01001000 01101001 "},
      {"Binary", "\xC3\xA9", U"11000011 10101001 "},
      {"Binary", " ", U"00100000 "},
      {"Binary", "", U""},
      {"Binary", "\xFF", U"11111111 "},
  };
  for (const auto& c : cases) {
    const auto cps = decodeUtf8(render(font(c.font), c.text));
    ASSERT_TRUE(cps) << c.font << " on " << c.text;
    EXPECT_EQ(*cps, c.expected) << c.font << " on " << c.text;
  }
  // Compared as bytes with the table: 'a' is entry 0 and 'Z' entry 51, with nothing between them.
  EXPECT_EQ(render(font("Cursed"), "aZ"), cursedrepl[0] + cursedrepl[51]);
}

// Whatever the user types, the answer must stay valid UTF-8 or it can't be sent.
TEST_F(CatalogueTest, MixedTextStaysValidUtf8) {
  // The literal is broken after \xAC because a hex escape takes every hex digit that follows; a 5
  // in the same literal would become part of it.
  const std::string text =
      "Hello, Привет! \xC3\xA9t\xC3\xA9 \xE2\x82\xAC"
      "5 \xF0\x9F\x98\x80 e\xCC\x81 zZ";
  for (const auto& f : fonts) {
    if (!f->canApply(text)) continue;
    EXPECT_TRUE(decodeUtf8(render(*f, text))) << f->getName();
  }
}

TEST_F(CatalogueTest, OnlyVectorRefusesLongerTexts) {
  for (const auto& f : fonts) {
    EXPECT_TRUE(f->canApply("x")) << f->getName();
    // Comparing the two bools checks both directions: Vector must refuse two characters and the
    // others must accept them.
    EXPECT_EQ(f->canApply("xy"), f->getName() != "Vector") << f->getName();
  }
}

// A code point outside this range counts as a letter in the test below and fails there, even if
// Unicode calls it a combining mark.
bool isMark(char32_t cp) { return cp >= 0x300 && cp <= 0x360; }

// Each entry: its own letter once, marks only around it, runs within their bounds.
TEST(CursedTable, EntriesWithinBounds) {
  for (int i = 0; i < 52; ++i) {
    const char letter = static_cast<char>(i < 26 ? 'a' + i : 'A' + i - 26);
    const std::string& entry = cursedrepl[i];
    // A mark in the accepted range takes two bytes and the letter one, so 21 is 1 + 2 * 10 and 153
    // is 1 + 2 * 76, the same limits as for the number of marks below.
    EXPECT_GE(entry.size(), 21u) << letter;
    EXPECT_LE(entry.size(), 153u) << letter;
    const auto cps = decodeUtf8(entry);
    ASSERT_TRUE(cps) << letter;
    std::size_t letters = 0;
    std::size_t at = 0;
    for (std::size_t j = 0; j < cps->size(); ++j) {
      if (isMark((*cps)[j])) continue;
      EXPECT_EQ((*cps)[j], static_cast<char32_t>(letter)) << letter << " at " << j;
      ++letters;
      at = j;
    }
    ASSERT_EQ(letters, 1u) << letter;
    const std::size_t before = at;
    // The row for 'c' has 17 marks before the letter and 12 after: 30 code points with the letter
    // at 17, so 30 - 17 - 1 = 12.
    const std::size_t after = cps->size() - at - 1;
    EXPECT_LE(before, 37u) << letter;
    EXPECT_GE(after, 5u) << letter;
    EXPECT_LE(after, 41u) << letter;
    // Not implied by the separate limits: an entry with the minimum of 5 marks after its letter
    // needs at least 5 before it.
    EXPECT_GE(before + after, 10u) << letter;
    EXPECT_LE(before + after, 76u) << letter;
  }
}

TEST(CursedTable, TellingRows) {
  // Exact sequences catch what the bounds can't, such as two marks swapped. 'c' has marks on both
  // sides of its letter, the other rows only after it.
  const struct {
    char letter;
    std::u32string expected;
  } rows[] = {
      {'a', U"a\u0335\u030A\u0301\u031A\u0307\u0359\u0347\u0318\u0355\u0354\u0325\u0323"},
      {'b', U"b\u0336\u030F\u0308\u030F\u031B\u031A\u0346\u0355\u0354\u0326"},
      {'c',
       U"\u0334\u0302\u0340\u0314\u0344\u0341\u031B\u0305\u0310\u033D\u0351\u033B\u035C\u032F\u032C\u031F\u033A"
       U"c"
       U"\u0334\u0304\u0315\u0309\u032E\u032F\u032D\u0318\u0327\u0317\u0318\u0322"},
      {'A', U"A\u0335\u035D\u0310\u0351\u0304\u033E\u0357\u0343\u0356\u0359\u0321\u031F\u032F\u032F"},
  };
  for (const auto& row : rows) {
    const int index = row.letter >= 'a' ? row.letter - 'a' : 26 + row.letter - 'A';
    const auto cps = decodeUtf8(cursedrepl[index]);
    ASSERT_TRUE(cps) << row.letter;
    EXPECT_EQ(*cps, row.expected) << row.letter;
  }
}

}  // namespace
