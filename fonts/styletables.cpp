#include "styletables.h"

#include "alphabet.h"
#include "characters.h"

namespace {

using alphabet::capital;
using alphabet::Points;
using alphabet::run;
using alphabet::small;

// Letterlike Symbols held these letters before the mathematical block existed, which left holes
// for them there.
constexpr Points italic() {
  Points a = run(0x1D44E, 0x1D434);
  a[small('h')] = 0x210E;
  return a;
}

constexpr Points script() {
  Points a = run(0x1D4B6, 0x1D49C);
  a[capital('B')] = 0x212C;
  a[capital('E')] = 0x2130;
  a[capital('F')] = 0x2131;
  a[capital('H')] = 0x210B;
  a[capital('I')] = 0x2110;
  a[capital('L')] = 0x2112;
  a[capital('M')] = 0x2133;
  a[capital('R')] = 0x211B;
  a[small('e')] = 0x212F;
  a[small('g')] = 0x210A;
  a[small('o')] = 0x2134;
  return a;
}

constexpr Points gothic() {
  Points a = run(0x1D51E, 0x1D504);
  a[capital('C')] = 0x212D;
  a[capital('H')] = 0x210C;
  a[capital('I')] = 0x2111;
  a[capital('R')] = 0x211C;
  a[capital('Z')] = 0x2128;
  return a;
}

// Small capitals for the small letters; x has none. Capitals stay.
constexpr Points SMALL_CAPS = {0x1D00, 0x0299, 0x1D04, 0x1D05, 0x1D07, 0xA730, 0x0262, 0x029C, 0x026A,
                               0x1D0A, 0x1D0B, 0x029F, 0x1D0D, 0x0274, 0x1D0F, 0x1D18, 0xA7AF, 0x0280,
                               0xA731, 0x1D1B, 0x1D1C, 0x1D20, 0x1D21, 0,      0x028F, 0x1D22};

// Modifier letters; i and n are superscripts of their own. Capital S, X, Y and Z have none, and the
// capital C and F came only in Unicode 14, which older phones lack: they take the small ones.
constexpr Points SUPERSCRIPT = {0x1D43, 0x1D47, 0x1D9C, 0x1D48, 0x1D49, 0x1DA0,  0x1D4D, 0x02B0, 0x2071, 0x02B2, 0x1D4F,
                                0x02E1, 0x1D50, 0x207F, 0x1D52, 0x1D56, 0x107A5, 0x02B3, 0x02E2, 0x1D57, 0x1D58, 0x1D5B,
                                0x02B7, 0x02E3, 0x02B8, 0x1DBB, 0x1D2C, 0x1D2E,  0x1D9C, 0x1D30, 0x1D31, 0x1DA0, 0x1D33,
                                0x1D34, 0x1D35, 0x1D36, 0x1D37, 0x1D38, 0x1D39,  0x1D3A, 0x1D3C, 0x1D3E, 0xA7F4, 0x1D3F,
                                0x02E2, 0x1D40, 0x1D41, 0x2C7D, 0x1D42, 0x02E3,  0x02B8, 0x1DBB};

// Subscript small letters, for capitals too (Unicode has no capital ones); most letters have none.
constexpr Points subscript() {
  Points a{};
  const struct {
    char letter;
    char32_t cp;
  } letters[] = {{'a', 0x2090}, {'e', 0x2091}, {'h', 0x2095}, {'i', 0x1D62}, {'j', 0x2C7C}, {'k', 0x2096},
                 {'l', 0x2097}, {'m', 0x2098}, {'n', 0x2099}, {'o', 0x2092}, {'p', 0x209A}, {'r', 0x1D63},
                 {'s', 0x209B}, {'t', 0x209C}, {'u', 0x1D64}, {'v', 0x1D65}, {'x', 0x2093}};
  for (const auto& l : letters) a[small(l.letter)] = a[capital(static_cast<char>(l.letter - 'a' + 'A'))] = l.cp;
  return a;
}

// Turned letters, or the letter that a turned one looks like (b and q, d and p, n and u, M and W);
// letters that look the same turned, or have no turned form, stay.
constexpr Points UPSIDE_DOWN = {0x0250, 'q',    0x0254, 'p',    0x01DD, 0x025F, 0x1D77, 0x0265, 0x1D09, 0,      0x029E,
                                0xA781, 0x026F, 'u',    0,      'd',    'b',    0x0279, 0,      0x0287, 'n',    0x028C,
                                0x028D, 0,      0x028E, 0,      0x2C6F, 0,      0x0186, 0,      0x018E, 0x2132, 0x2141,
                                0,      0,      0,      0xA7B0, 0x2142, 'W',    0,      0,      0,      0,      0x1D1A,
                                0,      0xA7B1, 0,      0x0245, 'M',    0,      0x2144, 0};

// Parenthesized small letters, for capitals too; no parenthesized zero exists.
constexpr Points PARENTHESIZED = run(0x249C, 0x249C);

constexpr alphabet::DigitPoints SUPERSCRIPT_DIGITS = {0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074,
                                                      0x2075, 0x2076, 0x2077, 0x2078, 0x2079};
constexpr alphabet::DigitPoints SUBSCRIPT_DIGITS = alphabet::digitRun(0x2080);
constexpr alphabet::DigitPoints UPSIDE_DOWN_DIGITS = {0, 0, 0x218A, 0x218B, 0, 0, '9', 0, 0, '6'};
constexpr alphabet::DigitPoints PARENTHESIZED_DIGITS = {0,      0x2474, 0x2475, 0x2476, 0x2477,
                                                        0x2478, 0x2479, 0x247A, 0x247B, 0x247C};

// A character that starts with a control character is one: a line break, CR LF among them.
bool control(std::string_view character) { return static_cast<unsigned char>(character[0]) < ' '; }

// A character that starts with one of Unicode's space separators (General Category Zs) is a blank.
bool blank(std::string_view character) {
  size_t length = 0;
  const char32_t cp = characters::decode(character, 0, length);
  return cp == ' ' || cp == 0x00A0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

const Letters boldLetters = alphabet::letters(run(0x1D41A, 0x1D400));
const Letters italicLetters = alphabet::letters(italic());
const Letters boldItalicLetters = alphabet::letters(run(0x1D482, 0x1D468));
const Letters scriptLetters = alphabet::letters(script());
const Letters gothicLetters = alphabet::letters(gothic());
const Letters sansLetters = alphabet::letters(run(0x1D5BA, 0x1D5A0));
const Letters sansBoldLetters = alphabet::letters(run(0x1D5EE, 0x1D5D4));
const Letters sansItalicLetters = alphabet::letters(run(0x1D622, 0x1D608));
const Letters sansBoldItalicLetters = alphabet::letters(run(0x1D656, 0x1D63C));
const Letters smallCapsLetters = alphabet::letters(SMALL_CAPS);
const Letters superscriptLetters = alphabet::letters(SUPERSCRIPT);
const Letters upsideDownLetters = alphabet::letters(UPSIDE_DOWN);
const Letters parenthesizedLetters = alphabet::letters(PARENTHESIZED);
const Letters subscriptLetters = alphabet::letters(subscript());

const Digits boldDigits = alphabet::digits(alphabet::digitRun(0x1D7CE));
const Digits sansDigits = alphabet::digits(alphabet::digitRun(0x1D7E2));
const Digits sansBoldDigits = alphabet::digits(alphabet::digitRun(0x1D7EC));
const Digits superscriptDigits = alphabet::digits(SUPERSCRIPT_DIGITS);
const Digits upsideDownDigits = alphabet::digits(UPSIDE_DOWN_DIGITS);
const Digits parenthesizedDigits = alphabet::digits(PARENTHESIZED_DIGITS);
const Digits subscriptDigits = alphabet::digits(SUBSCRIPT_DIGITS);

const std::vector<ReplaceFont::Symbol> upsideDownSymbols = {
    {'(', ")"},      {')', "("},      {'[', "]"},      {']', "["},       {'{', "}"},      {'}', "{"},
    {'<', ">"},      {'>', "<"},      {'?', "\u00BF"}, {'!', "\u00A1"},  {'&', "\u214B"}, {',', "\u02BB"},
    {'.', "\u02D9"}, {';', "\u2E35"}, {'_', "\u203E"}, {'\'', "\u201A"}, {'"', "\u201E"},
};

const std::vector<ReplaceFont::Symbol> superscriptSymbols = {
    {'(', "\u207D"}, {')', "\u207E"}, {'+', "\u207A"}, {'-', "\u207B"}, {'=', "\u207C"},
};

const std::vector<ReplaceFont::Symbol> subscriptSymbols = {
    {'(', "\u208D"}, {')', "\u208E"}, {'+', "\u208A"}, {'-', "\u208B"}, {'=', "\u208C"},
};

RuleFont::CharacterRule markedButBlanks(std::string_view mark) {
  return [mark](std::string_view character, std::string& out) {
    out.append(character);
    if (!control(character) && !blank(character)) out.append(mark);
  };
}

RuleFont::CharacterRule markedButControls(std::string_view mark) {
  return [mark](std::string_view character, std::string& out) {
    out.append(character);
    if (!control(character)) out.append(mark);
  };
}
