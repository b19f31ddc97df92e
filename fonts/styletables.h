#pragma once

// The tables and rules of the styles beyond the thirteen of fonttables.h, in the layouts of
// ReplaceFont ("a".."z", then "A".."Z"; digits "0".."9") and RuleFont.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "replacefont.h"

using Letters = std::array<std::string, 52>;
using Digits = std::array<std::string, 10>;

extern const Letters boldLetters, italicLetters, boldItalicLetters, scriptLetters, gothicLetters, sansLetters,
    sansBoldLetters, sansItalicLetters, sansBoldItalicLetters, smallCapsLetters, superscriptLetters, upsideDownLetters,
    parenthesizedLetters;
extern const Digits boldDigits, sansDigits, sansBoldDigits, superscriptDigits, upsideDownDigits, parenthesizedDigits;
// Characters that turned half round are other characters: brackets face the other way, "?" and "!"
// stand on their heads.
extern const std::vector<ReplaceFont::Symbol> upsideDownSymbols;

// The character, then U+0336 COMBINING LONG STROKE OVERLAY, but on white space and control characters.
void strikethroughRule(std::string_view character, std::string& out);
// The character, then U+0332 COMBINING LOW LINE, but on control characters (a line break stays one).
void underlineRule(std::string_view character, std::string& out);
