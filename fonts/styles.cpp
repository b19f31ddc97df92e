/*
 * Keeps one ordered table that pairs each style's title with a function that makes its font. The
 * lists of titles are read off that table, and makeFonts() looks titles up in it again, so a title
 * from either list is sure to be found. The table and both lists are built on first use and then
 * stay unchanged for the life of the program, which is why references to them can be handed out.
 */
#include "styles.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "fonttables.h"
#include "phonefont.h"
#include "replacefont.h"
#include "rulefont.h"
#include "styletables.h"
#include "vectorfont.h"

namespace {

using Make = std::function<std::unique_ptr<Font>(const std::string& title)>;

struct Style {
  std::string title;
  Make make;
};

// The returned function keeps the pointers, not what they point to, so the tables must outlive it.
// `symbols` is read when a font is made; null stands for an empty list.
Make replace(const std::string* letters, const std::string* digits = nullptr,
             const std::vector<ReplaceFont::Symbol>* symbols = nullptr) {
  return [=](const std::string& title) {
    return std::make_unique<ReplaceFont>(title, letters, digits,
                                         symbols ? *symbols : std::vector<ReplaceFont::Symbol>{});
  };
}

Make rule(RuleFont::CharacterRule characterRule) {
  return [=](const std::string& title) { return std::make_unique<RuleFont>(title, characterRule); };
}

// The order of the rows is the order of allStyles(). The makers of "Old Phone" and "Vector" ignore
// the title they are given: VectorFont names itself, so its row must carry the same name as its
// getName().
const std::vector<Style>& styles() {
  static const std::vector<Style> all = {
      {"Fancy", replace(fancyrepl)},
      {"Fraktur", replace(frakturrepl)},
      {"Double", replace(doublerepl)},
      {"Cursed", replace(cursedrepl)},
      {"Old Phone", [](const std::string&) { return std::make_unique<PhoneFont>(); }},
      {"monospace", replace(monospacere)},
      {"Vector", [](const std::string&) { return std::make_unique<VectorFont>(); }},
      {"Circles", replace(circlesrepl)},
      {"Boxes", replace(boxrepl)},
      {"Negative Circles", replace(ncirclerepl)},
      {"Negative Boxes", replace(nboxrepl)},
      {"Binary",
       [](const std::string& title) { return std::make_unique<RuleFont>(title, RuleFont::Rule(binaryRule)); }},
      {"WIDE", replace(widerepl)},
      {"Bold", replace(boldLetters.data(), boldDigits.data())},
      {"Italic", replace(italicLetters.data())},
      {"Bold Italic", replace(boldItalicLetters.data())},
      {"Script", replace(scriptLetters.data())},
      {"Gothic", replace(gothicLetters.data())},
      {"Sans", replace(sansLetters.data(), sansDigits.data())},
      {"Sans Bold", replace(sansBoldLetters.data(), sansBoldDigits.data())},
      {"Sans Italic", replace(sansItalicLetters.data())},
      {"Sans Bold Italic", replace(sansBoldItalicLetters.data())},
      {"Small Caps", replace(smallCapsLetters.data())},
      {"Superscript", replace(superscriptLetters.data(), superscriptDigits.data(), &superscriptSymbols)},
      {"Strikethrough", rule(markedButBlanks(LONG_STROKE_OVERLAY))},
      {"Underline", rule(markedButControls(LOW_LINE))},
      {"Upside Down",
       [](const std::string& title) {
         // Built here and not through replace(), which has no parameter for the order.
         return std::make_unique<ReplaceFont>(title, upsideDownLetters.data(), upsideDownDigits.data(),
                                              upsideDownSymbols, ReplaceFont::Order::REVERSED);
       }},
      {"Parenthesized", replace(parenthesizedLetters.data(), parenthesizedDigits.data())},
      {"Subscript", replace(subscriptLetters.data(), subscriptDigits.data(), &subscriptSymbols)},
      {"Slashed", rule(markedButBlanks(LONG_SOLIDUS_OVERLAY))},
      {"Overline", rule(markedButBlanks(OVERLINE))},
      {"Double Underline", rule(markedButBlanks(DOUBLE_LOW_LINE))},
  };
  return all;
}

// Counts rows from the top of the table, "Fancy" to "WIDE". A row added or moved among them
// changes the default choice, and the table must never hold fewer rows than this, as
// defaultStyles() steps that far without a check.
constexpr std::size_t DEFAULT_COUNT = 13;

}  // namespace

const std::vector<std::string>& allStyles() {
  static const std::vector<std::string> titles = [] {
    std::vector<std::string> out;
    for (const Style& style : styles()) out.push_back(style.title);
    return out;
  }();
  return titles;
}

const std::vector<std::string>& defaultStyles() {
  static const std::vector<std::string> titles(allStyles().begin(), allStyles().begin() + DEFAULT_COUNT);
  return titles;
}

// Makes a new font for each entry, so a title given twice yields two fonts. When a title is
// unknown, the fonts already made are freed as the exception leaves.
std::vector<std::unique_ptr<Font>> makeFonts(const std::vector<std::string>& titles) {
  std::vector<std::unique_ptr<Font>> fonts;
  fonts.reserve(titles.size());
  for (const std::string& title : titles) {
    const auto& all = styles();
    const auto style = std::find_if(all.begin(), all.end(), [&](const Style& s) { return s.title == title; });
    if (style == all.end()) throw std::invalid_argument("no style is called \"" + title + "\"");
    fonts.push_back(style->make(style->title));
  }
  return fonts;
}

std::vector<std::unique_ptr<Font>> makeCatalogue() { return makeFonts(defaultStyles()); }
