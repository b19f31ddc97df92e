#include "styles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "characters.h"
#include "render.h"
#include "stylechoice.h"
#include "ucd.h"
#include "utf8check.h"

namespace {

const char* const DIGIT_NAMES[] = {"ZERO", "ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN", "EIGHT", "NINE"};

std::unique_ptr<Font> style(const std::string& title) { return std::move(makeFonts({title}).front()); }

std::string utf8Of(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
  } else if (cp < 0x10000) {
    s += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
  } else {
    s += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
  }
  return s;
}

// The one code point a character renders as; 0 when it renders as anything else.
char32_t renderedPoint(const Font& font, char c) {
  const auto cps = decodeUtf8(render(font, std::string(1, c)));
  return cps && cps->size() == 1 ? cps->front() : 0;
}

// Each style maps a letter or digit to the first character whose Unicode name one of its patterns
// gives ("{}" stands for the letter's or digit's name: "A", "ZERO"), and leaves it as it is when
// Unicode has none of them; another ASCII character likewise by its own name ("{}" is "PLUS SIGN"),
// and stays where the style has no pattern for it. The names come from UnicodeData.txt, so a wrong
// start of a run, a hole left unfilled or filled with the wrong Letterlike Symbol, a capital taken
// for a small letter, a digit or sign mapped where the block has none or left where it has one shows
// as the name the character should have.
TEST(StyleNames, EveryMappedCharacterIsTheOneUnicodeNames) {
  const struct Row {
    const char* title;
    std::vector<std::string> small, capital, digit;
    std::map<char, std::string> odd;       // a character whose name follows no pattern
    std::vector<std::string> symbol = {};  // for the ASCII characters but letters and digits
  } rows[] = {
      {"Fancy", {"MATHEMATICAL BOLD SCRIPT SMALL {}"}, {"MATHEMATICAL BOLD SCRIPT CAPITAL {}"}, {}, {}},
      {"Fraktur", {"MATHEMATICAL BOLD FRAKTUR SMALL {}"}, {"MATHEMATICAL BOLD FRAKTUR CAPITAL {}"}, {}, {}},
      {"Double",
       {"MATHEMATICAL DOUBLE-STRUCK SMALL {}"},
       {"MATHEMATICAL DOUBLE-STRUCK CAPITAL {}", "DOUBLE-STRUCK CAPITAL {}"},
       {},
       {}},
      {"monospace", {"MATHEMATICAL MONOSPACE SMALL {}"}, {"MATHEMATICAL MONOSPACE CAPITAL {}"}, {}, {}},
      {"Circles", {"CIRCLED LATIN SMALL LETTER {}"}, {"CIRCLED LATIN CAPITAL LETTER {}"}, {}, {}},
      {"Boxes", {"SQUARED LATIN CAPITAL LETTER {}"}, {"SQUARED LATIN CAPITAL LETTER {}"}, {}, {}},
      {"Negative Circles",
       {"NEGATIVE CIRCLED LATIN CAPITAL LETTER {}"},
       {"NEGATIVE CIRCLED LATIN CAPITAL LETTER {}"},
       {},
       {}},
      {"Negative Boxes",
       {"NEGATIVE SQUARED LATIN CAPITAL LETTER {}"},
       {"NEGATIVE SQUARED LATIN CAPITAL LETTER {}"},
       {},
       {}},
      {"WIDE", {"FULLWIDTH LATIN SMALL LETTER {}"}, {"FULLWIDTH LATIN CAPITAL LETTER {}"}, {}, {}},
      {"Bold", {"MATHEMATICAL BOLD SMALL {}"}, {"MATHEMATICAL BOLD CAPITAL {}"}, {"MATHEMATICAL BOLD DIGIT {}"}, {}},
      {"Italic", {"MATHEMATICAL ITALIC SMALL {}"}, {"MATHEMATICAL ITALIC CAPITAL {}"}, {}, {{'h', "PLANCK CONSTANT"}}},
      {"Bold Italic", {"MATHEMATICAL BOLD ITALIC SMALL {}"}, {"MATHEMATICAL BOLD ITALIC CAPITAL {}"}, {}, {}},
      {"Script",
       {"MATHEMATICAL SCRIPT SMALL {}", "SCRIPT SMALL {}"},
       {"MATHEMATICAL SCRIPT CAPITAL {}", "SCRIPT CAPITAL {}"},
       {},
       {}},
      {"Gothic",
       {"MATHEMATICAL FRAKTUR SMALL {}"},
       {"MATHEMATICAL FRAKTUR CAPITAL {}", "BLACK-LETTER CAPITAL {}"},
       {},
       {}},
      {"Sans",
       {"MATHEMATICAL SANS-SERIF SMALL {}"},
       {"MATHEMATICAL SANS-SERIF CAPITAL {}"},
       {"MATHEMATICAL SANS-SERIF DIGIT {}"},
       {}},
      {"Sans Bold",
       {"MATHEMATICAL SANS-SERIF BOLD SMALL {}"},
       {"MATHEMATICAL SANS-SERIF BOLD CAPITAL {}"},
       {"MATHEMATICAL SANS-SERIF BOLD DIGIT {}"},
       {}},
      {"Sans Italic",
       {"MATHEMATICAL SANS-SERIF ITALIC SMALL {}"},
       {"MATHEMATICAL SANS-SERIF ITALIC CAPITAL {}"},
       {},
       {}},
      {"Sans Bold Italic",
       {"MATHEMATICAL SANS-SERIF BOLD ITALIC SMALL {}"},
       {"MATHEMATICAL SANS-SERIF BOLD ITALIC CAPITAL {}"},
       {},
       {}},
      {"Small Caps", {"LATIN LETTER SMALL CAPITAL {}"}, {}, {}, {}},
      // Capital S, X, Y and Z have no modifier letter: the small ones stand in. MODIFIER LETTER
      // CAPITAL C and F came in Unicode 14; the small ones of 4.1 show on older phones.
      {"Superscript",
       {"MODIFIER LETTER SMALL {}", "SUPERSCRIPT LATIN SMALL LETTER {}"},
       {"MODIFIER LETTER CAPITAL {}", "MODIFIER LETTER SMALL {}"},
       {"SUPERSCRIPT {}"},
       {{'C', "MODIFIER LETTER SMALL C"}, {'F', "MODIFIER LETTER SMALL F"}, {'-', "SUPERSCRIPT MINUS"}},
       {"SUPERSCRIPT {}"}},
      {"Subscript",
       {"LATIN SUBSCRIPT SMALL LETTER {}"},
       {"LATIN SUBSCRIPT SMALL LETTER {}"},
       {"SUBSCRIPT {}"},
       {{'-', "SUBSCRIPT MINUS"}},
       {"SUBSCRIPT {}"}},
      {"Parenthesized",
       {"PARENTHESIZED LATIN SMALL LETTER {}"},
       {"PARENTHESIZED LATIN SMALL LETTER {}"},
       {"PARENTHESIZED DIGIT {}"},
       {}},
  };
  const Ucd& ucd = Ucd::get();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    const auto font = style(row.title);
    for (char c = ' '; c <= '~'; ++c) {
      const bool small = c >= 'a' && c <= 'z', capital = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
      const std::vector<std::string>& patterns = small     ? row.small
                                                 : capital ? row.capital
                                                 : digit   ? row.digit
                                                           : row.symbol;
      const std::string name = digit              ? DIGIT_NAMES[c - '0']
                               : small || capital ? std::string(1, small ? c - 'a' + 'A' : c)
                                                  : ucd.name(static_cast<char32_t>(c));
      std::string expected(1, c);
      std::string expectedName = "itself";
      if (const auto odd = row.odd.find(c); odd != row.odd.end()) {
        ASSERT_TRUE(ucd.named(odd->second)) << odd->second;
        expected = utf8Of(*ucd.named(odd->second));
        expectedName = odd->second;
      } else {
        for (const std::string& pattern : patterns) {
          const std::string full = std::regex_replace(pattern, std::regex("\\{\\}"), name);
          if (const auto cp = ucd.named(full)) {
            expected = utf8Of(*cp);
            expectedName = full;
            break;
          }
        }
      }
      const std::string rendered = render(*font, std::string(1, c));
      const auto cps = decodeUtf8(rendered);
      EXPECT_EQ(rendered, expected) << "'" << c << "' should be " << expectedName << ", is "
                                    << (cps && cps->size() == 1 ? ucd.name(cps->front()) : rendered);
    }
  }
}

// Whether Unicode has a character named as the turned form of `c`. LATIN CAPITAL LETTER TURNED H is
// the capital of a turned h; H itself looks the same turned.
bool unicodeTurns(const Ucd& ucd, char c) {
  const std::string letter(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (c >= '0' && c <= '9') return ucd.named(std::string("TURNED DIGIT ") + DIGIT_NAMES[c - '0']).has_value();
  if (c >= 'a' && c <= 'z') return ucd.named("LATIN SMALL LETTER TURNED " + letter).has_value();
  if (c == 'H') return false;
  if (c >= 'A' && c <= 'Z')
    return ucd.named("LATIN CAPITAL LETTER TURNED " + letter) || ucd.named("TURNED CAPITAL " + letter) ||
           ucd.named("TURNED SANS-SERIF CAPITAL " + letter);
  const std::string name = ucd.name(static_cast<char32_t>(c));
  return ucd.named("TURNED " + name) || ucd.named("INVERTED " + name);
}

// Upside Down writes the text backwards and each letter turned half round: a character Unicode
// names as turned ("LATIN SMALL LETTER TURNED A", "TURNED SANS-SERIF CAPITAL G"), one NamesList.txt
// describes as turned ("* typographically a turned c"), the letter that the turned one is (b and q,
// d and p, n and u, M and W, 6 and 9), or a bracket mirrored (BidiMirroring.txt); a mark of the
// baseline goes up and a high one down, as their names say. A character Unicode has a turned form
// of is turned; one with none stays. Fails for a mapping Unicode doesn't back, such as a look-alike
// from another script, for a turned letter of the wrong letter, or for a turned form left unused.
TEST(StyleNames, UpsideDownTurnsWhatUnicodeTurns) {
  const Ucd& ucd = Ucd::get();
  const auto font = style("Upside Down");
  const std::set<std::pair<char, char>> pairs = {{'b', 'q'}, {'q', 'b'}, {'d', 'p'}, {'p', 'd'}, {'n', 'u'},
                                                 {'u', 'n'}, {'M', 'W'}, {'W', 'M'}, {'6', '9'}, {'9', '6'}};
  const std::map<char, std::string> heights = {{'.', "DOT ABOVE"},
                                               {'_', "OVERLINE"},
                                               {'\'', "SINGLE LOW-9 QUOTATION MARK"},
                                               {'"', "DOUBLE LOW-9 QUOTATION MARK"}};
  size_t turned = 0;
  for (char c = ' '; c <= '~'; ++c) {
    const char32_t cp = renderedPoint(*font, c);
    ASSERT_NE(cp, 0u) << c;
    if (cp == static_cast<char32_t>(c)) {
      EXPECT_FALSE(unicodeTurns(ucd, c)) << "'" << c << "' is left, though Unicode has it turned";
      continue;
    }
    ++turned;
    const std::string name = ucd.name(cp);
    std::vector<std::string> notes = ucd.notes(cp);
    for (std::string& note : notes)
      for (char& ch : note) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    bool backed = false;
    if (std::isalnum(static_cast<unsigned char>(c))) {
      const std::string letter =
          c >= '0' && c <= '9' ? DIGIT_NAMES[c - '0'] : std::string(1, static_cast<char>(std::toupper(c)));
      backed = pairs.count({c, static_cast<char>(cp)}) > 0 ||
               std::regex_search(name, std::regex("TURNED ((SANS-SERIF )?(SMALL|CAPITAL|DIGIT) )?" + letter + "$"));
      const std::regex described("\\bturned " + std::string(1, static_cast<char>(std::tolower(c))) + "\\b");
      for (const std::string& note : notes) backed |= std::regex_search(note, described);
    } else {
      backed = ucd.mirror(static_cast<char32_t>(c)) == cp || name.find("TURNED") != std::string::npos ||
               name.find("INVERTED") != std::string::npos || (heights.count(c) && heights.at(c) == name);
      for (const std::string& note : notes) backed |= note.find("turned") != std::string::npos;
    }
    EXPECT_TRUE(backed) << "'" << c << "' turned is " << name;
  }
  EXPECT_GE(turned, 40u) << "most letters have a turned form";
  // Whole texts: backwards, a mark after its letter, every kind of turned character in its place.
  const struct {
    std::string text, expected;
  } rows[] = {
      {"Hello (world)?", "\u00BF(p\uA781\u0279o\u028D) o\uA781\uA781\u01DDH"},
      {"a<b>", "<q>\u0250"},
      {"\"Don't_stop.\" ;-)", "(-\u2E35 \u201E\u02D9do\u0287s\u203E\u0287\u201Auo\u0044\u201E"},
      {"2 3 6 9", "6 9 \u218B \u218A"},
      {"e\u0301!", "\u00A1\u01DD\u0301"},
  };
  for (const auto& row : rows) EXPECT_EQ(render(*font, row.text), row.expected) << row.text;
}

// Strikethrough, Slashed, Overline and Double Underline put their mark after each character but
// blanks, Underline after each but line breaks, Vector on its one character; a character keeps its
// own marks, an emoji sequence its joiners, so no mark lands inside one. The blanks are Unicode's
// space separators (General Category Zs), each of them.
TEST(StyleNames, MarkedStylesMarkWholeCharacters) {
  const Ucd& ucd = Ucd::get();
  const std::map<std::string, std::string> marks = {
      {"Strikethrough", "COMBINING LONG STROKE OVERLAY"},
      {"Slashed", "COMBINING LONG SOLIDUS OVERLAY"},
      {"Overline", "COMBINING OVERLINE"},
      {"Double Underline", "COMBINING DOUBLE LOW LINE"},
      {"Underline", "COMBINING LOW LINE"},
      {"Vector", "COMBINING RIGHT ARROW ABOVE"},
  };
  const auto mark = [&](const std::string& title) { return utf8Of(ucd.named(marks.at(title)).value_or(0)); };
  // "|" in a row stands for the style's mark.
  const struct {
    const char* title;
    std::string text, expected;
  } rows[] = {
      {"Strikethrough", "ab c", "a|b| c|"},
      {"Strikethrough", "e\u0301\u00E9\n", "e\u0301|\u00E9|\n"},
      {"Strikethrough", "\U0001F468\u200D\U0001F469 \U0001F1E9\U0001F1EA",
       "\U0001F468\u200D\U0001F469| \U0001F1E9\U0001F1EA|"},
      {"Slashed", "a\r\nb\tc", "a|\r\nb|\tc|"},
      {"Slashed", "\U0001F44D\U0001F3FD1\uFE0F\u20E3", "\U0001F44D\U0001F3FD|1\uFE0F\u20E3|"},
      {"Overline", "ab c", "a|b| c|"},
      {"Overline", "\u0436\u0301\u4F60", "\u0436\u0301|\u4F60|"},
      {"Double Underline", "ab c", "a|b| c|"},
      {"Double Underline", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F468\u200D\U0001F469\u200D\U0001F467|"},
      {"Underline", "ab c", "a|b| |c|"},
      {"Underline", "a\r\nb\tc", "a|\r\nb|\tc|"},
      {"Underline", "\u0436\u0301\U0001F44D\U0001F3FD", "\u0436\u0301|\U0001F44D\U0001F3FD|"},
      {"Vector", "v", "v|"},
  };
  for (const auto& row : rows) {
    const std::string expected = std::regex_replace(row.expected, std::regex("\\|"), mark(row.title));
    EXPECT_EQ(render(*style(row.title), row.text), expected) << row.title << ": " << row.expected;
  }
  const std::vector<char32_t> blanks = ucd.inCategory("Zs");
  ASSERT_FALSE(blanks.empty());
  for (const char32_t blank : blanks) {
    const std::string text = utf8Of(blank) + "x";
    for (const char* title : {"Strikethrough", "Slashed", "Overline", "Double Underline"})
      EXPECT_EQ(render(*style(title), text), utf8Of(blank) + "x" + mark(title)) << title << " on " << ucd.name(blank);
    EXPECT_EQ(render(*style("Underline"), text), utf8Of(blank) + mark("Underline") + "x" + mark("Underline"))
        << ucd.name(blank);
  }
}

// The marks that stay with the character before them are Unicode's: every code point of General
// Category M in UnicodeData.txt (the table's source), and the tag characters and skin tones.
TEST(Characters, MarksAreUnicodesCategoryM) {
  const Ucd& ucd = Ucd::get();
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const bool mark = ucd.category(cp).rfind('M', 0) == 0;
    const bool emoji = (cp >= 0xE0020 && cp <= 0xE007F) || (cp >= 0x1F3FB && cp <= 0x1F3FF);
    if (characters::attaches(cp) != (mark || emoji)) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(cp) << " " << ucd.name(cp) << " " << ucd.category(cp);
      break;
    }
  }
}

// The README's table of styles lists every style, in the order "all" offers them, each with what it
// makes of "Hi 42" (or, for a style that takes one character only, of the text it names). Fails
// when a style is missing from the table or out of its order, or when the table shows it otherwise
// than it renders.
TEST(StyleTable, TheReadmeShowsEveryStyleAsItRenders) {
  std::ifstream readme(QUORVEL_STYLES_TABLE);
  ASSERT_TRUE(readme) << QUORVEL_STYLES_TABLE;
  std::vector<std::vector<std::string>> rows;
  bool table = false;
  for (std::string line; std::getline(readme, line);) {
    if (!table) {
      table = line.rfind("| # | Title | \"Hi 42\" becomes |", 0) == 0;
      if (table) std::getline(readme, line);  // the line under the heads
      continue;
    }
    if (line.rfind('|', 0) != 0) break;
    std::vector<std::string> cells;
    for (size_t from = 1, bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1) {
      std::string cell = line.substr(from, bar - from);
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells.push_back(cell);
    }
    rows.push_back(cells);
  }
  ASSERT_EQ(rows.size(), allStyles().size()) << "the styles' table in " << QUORVEL_STYLES_TABLE;
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_GE(rows[i].size(), 3u) << i;
    EXPECT_EQ(rows[i][0], std::to_string(i + 1));
    EXPECT_EQ(rows[i][1], allStyles()[i]);
    const auto font = style(allStyles()[i]);
    std::string text = "Hi 42", shown = rows[i][2];
    std::smatch named;
    if (!font->canApply(text) && std::regex_match(shown, named, std::regex(R"re((.*) \(for "(.*)"\))re"))) {
      text = named[2];
      shown = named[1];
    }
    std::string rendered = render(*font, text);
    rendered.erase(rendered.find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, rendered) << allStyles()[i];
  }
}

// Every style keeps a text valid UTF-8 (or it could not be sent), and all but Vector apply to any text.
TEST(AllStyles, StayValidUtf8AndApply) {
  const std::string text =
      "Hello, \u041F\u0440\u0438\u0432\u0435\u0442! \u00E9t\u00E9 \u20AC5 \U0001F600 e\u0301 zZ 09 "
      "\U0001F468\u200D\U0001F469 \U0001F1E9\U0001F1EA (?!) \"\\ \t\n";
  const auto fonts = makeFonts(allStyles());
  ASSERT_EQ(fonts.size(), allStyles().size());
  for (size_t i = 0; i < fonts.size(); ++i) {
    const Font& f = *fonts[i];
    EXPECT_EQ(f.getName(), allStyles()[i]);
    EXPECT_EQ(f.canApply(text), f.getName() != "Vector") << f.getName();
    if (f.canApply(text)) {
      EXPECT_TRUE(decodeUtf8(render(f, text))) << f.getName();
    }
  }
}

// The setting's forms: absent, "all", titles in order; every error names what is wrong. Fails when
// an unknown or repeated title is taken, the order is lost, or the limit of 50 is off by one.
TEST(StyleChoice, SettingsAndErrors) {
  using nlohmann::json;
  const std::vector<std::string> fifty(50, "Bold"), fiftyOne(51, "Bold");
  const struct Row {
    const char* name;
    std::optional<json> setting;
    std::vector<std::string> titles;  // when no error
    std::string error;                // a part of the error's message
  } rows[] = {
      {"absent", std::nullopt, defaultStyles(), ""},
      {"all", json("all"), allStyles(), ""},
      {"in the order given", json::array({"Upside Down", "Bold", "Fancy"}), {"Upside Down", "Bold", "Fancy"}, ""},
      {"the thirteen", json(defaultStyles()), defaultStyles(), ""},
      {"unknown", json::array({"Bold", "Boldd"}), {}, "no style is called \"Boldd\"; the styles are Fancy, Fraktur"},
      {"case matters", json::array({"bold"}), {}, "no style is called \"bold\""},
      {"twice", json::array({"Bold", "Italic", "Bold"}), {}, "\"Bold\" stands twice"},
      {"empty", json::array(), {}, "fonts names no style"},
      {"50: within the limit, so a title twice", json(fifty), {}, "\"Bold\" stands twice"},
      {"51", json(fiftyOne), {}, "fonts names 51 styles; an answer holds at most 50"},
      {"not a string", json::array({"Bold", 7}), {}, "not 7"},
      {"neither an array nor all", json("All"), {}, "fonts must be \"all\" or an array of style titles, not \"All\""},
      {"an object", json::object({{"Bold", true}}), {}, "fonts must be \"all\" or an array"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      const auto titles = chooseStyles(row.setting ? &*row.setting : nullptr);
      EXPECT_EQ(row.error, "");
      EXPECT_EQ(titles, row.titles);
    } catch (const StyleChoiceError& e) {
      EXPECT_NE(row.error, "");
      EXPECT_NE(std::string(e.what()).find(row.error), std::string::npos) << e.what();
    }
  }
  // As one argument: titles between commas, blanks around them dropped.
  EXPECT_EQ(chooseStyles(std::string("Sans Bold, Bold ,Fancy")),
            (std::vector<std::string>{"Sans Bold", "Bold", "Fancy"}));
  EXPECT_EQ(chooseStyles(std::string("all")), allStyles());
  EXPECT_THROW(chooseStyles(std::string("Bold,Bold")), StyleChoiceError);
  EXPECT_THROW(chooseStyles(std::string(",")), StyleChoiceError);
  EXPECT_THROW(makeFonts({"Nothing"}), std::invalid_argument);
}

}  // namespace
