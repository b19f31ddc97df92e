#pragma once

// The tables and rules of the styles beyond the thirteen of fonttables.h, in the layouts of
// ReplaceFont ("a".."z", then "A".."Z"; digits "0".."9") and RuleFont.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "replacefont.h"
#include "rulefont.h"

using Letters = std::array<std::string, 52>;
using Digits = std::array<std::string, 10>;

extern const Letters boldLetters, italicLetters, boldItalicLetters, scriptLetters, gothicLetters, sansLetters,
    sansBoldLetters, sansItalicLetters, sansBoldItalicLetters, smallCapsLetters, superscriptLetters, upsideDownLetters,
    parenthesizedLetters, subscriptLetters;
extern const Digits boldDigits, sansDigits, sansBoldDigits, superscriptDigits, upsideDownDigits, parenthesizedDigits,
    subscriptDigits;
// Characters that turned half round are other characters: brackets face the other way, "?" and "!"
// stand on their heads, a full stop and a low line go up, quotation marks down.
extern const std::vector<ReplaceFont::Symbol> upsideDownSymbols;
// The signs and brackets that have superscript and subscript forms.
extern const std::vector<ReplaceFont::Symbol> superscriptSymbols, subscriptSymbols;

// Combining marks put after a character, each named as Unicode names it.
inline constexpr std::string_view LONG_STROKE_OVERLAY = "\u0336";
inline constexpr std::string_view LONG_SOLIDUS_OVERLAY = "\u0338";
inline constexpr std::string_view OVERLINE = "\u0305";
inline constexpr std::string_view LOW_LINE = "\u0332";
inline constexpr std::string_view DOUBLE_LOW_LINE = "\u0333";

// The character, then `mark`, but on blanks (Unicode's space separators) and control characters.
RuleFont::CharacterRule markedButBlanks(std::string_view mark);
// The character, then `mark`, but on control characters (a line break stays one): blanks get it too.
RuleFont::CharacterRule markedButControls(std::string_view mark);
