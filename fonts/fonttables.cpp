/*
 * Builds tables of look-alike text for the ASCII letters, and spells a byte out as binary digits.
 * Most tables start as arrays of code points fixed at compile time, which a macro then turns into
 * UTF-8 strings when the program starts; the last table is put together from combining marks
 * around plain letters. Each table has 52 entries, small letters at 0 to 25 and capitals at 26 to
 * 51, so an index means the same letter in all of them. Being filled by run-time initialization,
 * the string tables can't be relied on by static initializers in other source files.
 */
#include "fonttables.h"

#include <string_view>

#include "alphabet.h"

namespace {

using alphabet::encoded;
using Alphabet = alphabet::Points;
using alphabet::capital;

// Unicode encoded these seven double-struck capitals in Letterlike Symbols before
// the mathematical block existed, and left holes for them there.
constexpr Alphabet doubleStruck() {
  // The plain run comes first and the exceptions overwrite it, so the order matters: run() writes
  // all 52 places and would undo earlier assignments. Small letters have no holes and stay as the
  // run leaves them.
  Alphabet a = alphabet::run(0x1D552, 0x1D538);
  // By counting, 'C' would get 0x1D538 + 2 = 0x1D53A, which is unassigned and would show as a
  // missing glyph. capital('C') is 26 + 2 = 28, the place that takes U+2102 instead.
  a[capital('C')] = 0x2102;
  a[capital('H')] = 0x210D;
  a[capital('N')] = 0x2115;
  a[capital('P')] = 0x2119;
  a[capital('Q')] = 0x211A;
  a[capital('R')] = 0x211D;
  a[capital('Z')] = 0x2124;
  return a;
}

// The enclosed-letter blocks have capitals only; small letters get them too.
constexpr Alphabet capitalsOnly(char32_t capitalA) { return alphabet::run(capitalA, capitalA); }

// The small letters' start is the first argument although Unicode puts the capitals first in this
// block: swapping the two would exchange the cases without any error. For example 'b' is at index
// 1 and gets 0x1D4EB, while 'B' is at index 27 and gets 0x1D4D1. The bold script and bold Fraktur
// alphabets are used whole; their non-bold counterparts have holes, as the double-struck one does.
constexpr Alphabet fancyPoints = alphabet::run(0x1D4EA, 0x1D4D0);      // Mathematical Bold Script
constexpr Alphabet frakturPoints = alphabet::run(0x1D586, 0x1D56C);    // Mathematical Bold Fraktur
constexpr Alphabet doublePoints = doubleStruck();                      // Mathematical Double-Struck
constexpr Alphabet monospacePoints = alphabet::run(0x1D68A, 0x1D670);  // Mathematical Monospace
constexpr Alphabet circlesPoints = alphabet::run(0x24D0, 0x24B6);      // Circled Latin
// Both halves of the table are equal, so case is lost: 'c' at index 2 and 'C' at index 28 both
// give 0x1F132, and the original spelling can't be recovered from the result.
constexpr Alphabet boxPoints = capitalsOnly(0x1F130);                  // Squared Latin
constexpr Alphabet ncirclePoints = capitalsOnly(0x1F150);              // Negative Circled Latin
constexpr Alphabet nboxPoints = capitalsOnly(0x1F170);                 // Negative Squared Latin
constexpr Alphabet widePoints = alphabet::run(0xFF41, 0xFF21);         // Fullwidth Latin

// Marks before a letter stack on the character rendered before it.
std::string cursed(std::u32string_view before, char letter, std::u32string_view after) {
  // One UTF-32 element is one mark, so the loops never split a mark into bytes; encoded() makes
  // the bytes. For 'p', 4 marks, the letter and 6 marks give 4 * 2 + 1 + 6 * 2 = 21 bytes, since
  // code points from U+0080 to U+07FF take two bytes each in UTF-8.
  std::string s;
  for (const char32_t cp : before) s += encoded(cp);
  // The letter is added as a single byte, not through encoded(), so it has to be ASCII for the
  // result to remain valid UTF-8.
  s.push_back(letter);
  for (const char32_t cp : after) s += encoded(cp);
  return s;
}

}  // namespace

// A built-in array can't be initialized from a function's return value, so the entries are written
// out as a braced list. The list must match the array's 52 places: a missing entry at the end
// would compile and leave an empty string, dropping that letter from the text. Zero has no special
// meaning here, unlike in alphabet::strings(): it would be encoded as a code point instead of
// keeping the letter, so the arrays passed in must have every place filled.
#define QUORVEL_TABLE(cps)                                                                                          \
  {                                                                                                                 \
    encoded(cps[0]), encoded(cps[1]), encoded(cps[2]), encoded(cps[3]), encoded(cps[4]), encoded(cps[5]),           \
        encoded(cps[6]), encoded(cps[7]), encoded(cps[8]), encoded(cps[9]), encoded(cps[10]), encoded(cps[11]),     \
        encoded(cps[12]), encoded(cps[13]), encoded(cps[14]), encoded(cps[15]), encoded(cps[16]), encoded(cps[17]), \
        encoded(cps[18]), encoded(cps[19]), encoded(cps[20]), encoded(cps[21]), encoded(cps[22]), encoded(cps[23]), \
        encoded(cps[24]), encoded(cps[25]), encoded(cps[26]), encoded(cps[27]), encoded(cps[28]), encoded(cps[29]), \
        encoded(cps[30]), encoded(cps[31]), encoded(cps[32]), encoded(cps[33]), encoded(cps[34]), encoded(cps[35]), \
        encoded(cps[36]), encoded(cps[37]), encoded(cps[38]), encoded(cps[39]), encoded(cps[40]), encoded(cps[41]), \
        encoded(cps[42]), encoded(cps[43]), encoded(cps[44]), encoded(cps[45]), encoded(cps[46]), encoded(cps[47]), \
        encoded(cps[48]), encoded(cps[49]), encoded(cps[50]), encoded(cps[51]),                                     \
  }

// A const array at namespace scope is private to its source file unless an earlier declaration
// says extern, so each table used elsewhere needs that declaration visible here.
const std::string fancyrepl[52] = QUORVEL_TABLE(fancyPoints);
const std::string frakturrepl[52] = QUORVEL_TABLE(frakturPoints);
// Entries differ in length: 'A' is U+1D538 and takes four bytes, 'C' is U+2102 and takes three.
// Code that reads a table has to go by each string's own size.
const std::string doublerepl[52] = QUORVEL_TABLE(doublePoints);
const std::string monospacere[52] = QUORVEL_TABLE(monospacePoints);
const std::string circlesrepl[52] = QUORVEL_TABLE(circlesPoints);
const std::string boxrepl[52] = QUORVEL_TABLE(boxPoints);
const std::string ncirclerepl[52] = QUORVEL_TABLE(ncirclePoints);
const std::string nboxrepl[52] = QUORVEL_TABLE(nboxPoints);
const std::string widerepl[52] = QUORVEL_TABLE(widePoints);

#undef QUORVEL_TABLE

// Each letter once, between a run of marks before it and one after it.
const std::string cursedrepl[52] = {
    cursed(U"", 'a', U"\u0335\u030A\u0301\u031A\u0307\u0359\u0347\u0318\u0355\u0354\u0325\u0323"),
    cursed(U"", 'b', U"\u0336\u030F\u0308\u030F\u031B\u031A\u0346\u0355\u0354\u0326"),
    cursed(U"\u0334\u0302\u0340\u0314\u0344\u0341\u031B\u0305\u0310\u033D\u0351\u033B\u035C\u032F"
           U"\u032C\u031F\u033A",
           'c', U"\u0334\u0304\u0315\u0309\u032E\u032F\u032D\u0318\u0327\u0317\u0318\u0322"),
    cursed(U"\u0335\u031B\u0315\u0317\u0326\u035C\u035A\u032B", 'd',
           U"\u0334\u033F\u032E\u032B\u035A\u0353\u031D\u0323\u031F"),
    cursed(U"", 'e', U"\u0334\u032B\u032B\u0332\u0331\u0325\u033A\u0354\u035A\u0359\u032F\u0332"),
    cursed(U"\u0336\u0310\u031B\u0311\u033D\u030E", 'f', U"\u0336\u0309\u0333\u035A\u0319"),
    cursed(U"\u0335\u035C\u0347\u0331\u032F\u031E\u0359\u0332\u035F\u0339\u032D\u0319\u031F", 'g',
           U"\u0336\u030B\u0360\u0303\u035E\u035E\u0312\u0314\u030D\u034A\u0316"),
    cursed(U"\u0334\u031B\u031B\u034A\u0333\u035C\u0318\u0349\u0321\u031C\u0328", 'h',
           U"\u0334\u0357\u0342\u0328\u0354"),
    cursed(U"\u0335\u031A\u0339\u033A\u0330", 'i', U"\u0334\u032A\u0326\u0322\u033C\u0354"),
    cursed(U"\u0336\u0303\u034C\u0319\u035F", 'j', U"\u0335\u0360\u0304\u033D\u032F\u0332\u031E"),
    cursed(U"\u0336\u030C\u030A\u0325\u032C\u0321\u0332", 'k', U"\u0334\u031A\u0352\u0314\u0340"),
    cursed(U"\u0334\u033F\u0350\u0343\u034B\u0355\u032B", 'l', U"\u0334\u033F\u034B\u0322\u031D\u032B"),
    cursed(U"\u0336\u0340\u033D\u032F\u035A\u0324\u0333\u0359\u033A\u0317\u0327", 'm',
           U"\u0334\u032F\u034D\u0320\u032C\u0353\u032E\u035F"),
    cursed(U"", 'n', U"\u0336\u0301\u0357\u0303\u0357\u034C\u0306\u0339\u0323\u0354\u0317\u0318\u0347"),
    cursed(U"", 'o', U"\u0335\u030C\u0300\u0360\u0341\u0312\u030B\u030B\u0310\u033D\u0302\u0355\u0322"),
    cursed(U"\u0334\u0312\u0306\u0349", 'p', U"\u0335\u031B\u031A\u0328\u032F\u0325"),
    cursed(U"", 'q', U"\u0335\u0360\u030A\u0357\u0311\u0300\u0343\u0314\u033E\u0304\u035A\u035F\u0327"),
    cursed(U"\u0335\u0312\u030A\u0342\u034B\u033B\u033A\u034E\u032E", 'r',
           U"\u0336\u035B\u0357\u0313\u0300\u035D\u034D\u031F\u031C\u0316\u0322"),
    cursed(U"\u0336\u0300\u0313\u033E\u0357\u030B\u034B\u0329\u035F\u032B\u031D\u0322\u0317\u035C", 's',
           U"\u0335\u0303\u031C\u032E\u0320\u0326\u0353\u033B\u032C\u0353\u0321\u0356\u031C"),
    cursed(U"\u0335\u0341\u034A\u034B\u0315\u0346\u0344", 't', U"\u0335\u033B\u032F\u033C\u0349\u031E"),
    cursed(U"\u0335\u0324\u033A\u032B\u0359\u032D\u032E\u035F\u0347\u0348", 'u',
           U"\u0334\u035B\u030A\u0342\u0341\u034C\u0324\u0339\u032E\u0330\u0322\u035F\u0327\u033B"),
    cursed(U"", 'v', U"\u0334\u035E\u030D\u0309\u034A\u0302\u0351\u035E\u0352\u0342\u0302\u0343"),
    cursed(U"\u0336\u030E\u0310", 'w', U"\u0334\u035E\u033E\u0343\u031D\u032B\u032D\u0359"),
    cursed(U"\u0334\u0307\u0345\u0333", 'x', U"\u0335\u0351\u034A\u030C\u033F\u032C\u0353\u031C\u0323"),
    cursed(U"\u0336\u0315\u0328\u0320\u0325\u0339\u032F\u031F", 'y', U"\u0336\u0303\u0341\u034C\u030E\u0342\u0315"),
    cursed(U"", 'z', U"\u0334\u0309\u0302\u0308\u033E\u034A\u0342\u032A\u035F\u0354\u0332\u032D"),
    cursed(U"", 'A', U"\u0335\u035D\u0310\u0351\u0304\u033E\u0357\u0343\u0356\u0359\u0321\u031F\u032F\u032F"),
    cursed(U"", 'B', U"\u0336\u0301\u033D\u034B\u034C\u0301\u0346\u0340\u0355\u0318"),
    cursed(U"\u0336\u0317\u033C\u0316\u0339\u0326\u0319\u032C\u0327", 'C',
           U"\u0334\u035D\u0308\u0315\u0303\u030C\u0342\u0311\u0303\u033E\u0318"),
    cursed(U"\u0334\u030C\u0333\u031F\u035A\u0359\u0319\u0348", 'D',
           U"\u0336\u0342\u0344\u0301\u031B\u0313\u0340\u031C\u032B\u032A\u031F"),
    cursed(U"\u0334\u0320\u032E\u0325\u0345\u0322\u032D\u032F\u035F\u031F\u032D\u0332", 'E',
           U"\u0334\u0304\u031B\u035E\u0302\u033E\u033D\u0311\u033B\u032D\u0324\u0322\u0317"),
    cursed(U"\u0335\u0343\u030D\u030A\u0313\u0307\u0333\u0345\u0349\u0319\u032F\u0325\u0318", 'F',
           U"\u0334\u031B\u0302\u035B\u030F\u0303\u032F\u031D\u033B\u0348\u035A\u0347\u034D"),
    cursed(U"\u0335\u0310\u0311\u034E", 'G', U"\u0335\u0341\u0314\u0344\u030F\u0326\u033A\u0339\u0348\u0317\u032B"),
    cursed(U"\u0335\u0300\u033A\u0332\u0326", 'H', U"\u0336\u0343\u033D\u0342\u0315\u0315\u0328\u0324\u035C"),
    cursed(U"\u0336\u035D\u035F\u0359\u033C\u031F\u0359\u0355\u0321", 'I',
           U"\u0334\u0311\u0308\u0346\u032A\u032C\u0329\u0320\u0322\u0333\u0319"),
    cursed(U"\u0334\u033E\u0307\u035B\u0357\u0315\u0300\u030B\u0327\u0347\u032B", 'J',
           U"\u0334\u0313\u0305\u0304\u0304\u034A\u0315\u0305\u0345\u032F\u0356\u033A\u0332\u031D"),
    cursed(U"\u0334\u0311\u034B\u0308\u0340\u035C", 'K',
           U"\u0334\u031A\u0323\u0321\u033C\u032C\u0328\u032A\u035A\u0326"),
    cursed(U"\u0336\u0303\u0344\u034E", 'L', U"\u0334\u0303\u0304\u0360\u0314\u0316\u032C"),
    cursed(U"", 'M', U"\u0335\u0346\u0309\u0305\u0351\u0306\u0306\u034C\u0322\u0317\u032E\u034D"),
    cursed(U"\u0335\u0307\u035A\u0359\u0319\u0354\u0355\u0332\u032D\u0323\u031F", 'N',
           U"\u0334\u0300\u0315\u0301\u0353\u032E"),
    cursed(U"\u0336\u035D\u0301\u030B\u0326", 'O', U"\u0335\u0301\u031A\u033F\u0352\u0301"),
    cursed(U"\u0334\u0300\u0300\u034C\u030B\u0351\u035A\u0320\u0320\u0359\u0317\u034E", 'P',
           U"\u0334\u0312\u0311\u033D\u0311\u0306\u0312\u034C\u0357\u0355"),
    cursed(U"\u0334\u030F\u0300\u034B\u034D\u0322\u032F", 'Q',
           U"\u0334\u0346\u034B\u0314\u030E\u0315\u0345\u035F\u033C"),
    cursed(U"\u0335\u034D\u031C\u0345", 'R',
           U"\u0334\u0305\u030B\u031B\u0314\u0313\u030D\u0311\u0304\u0302\u030F\u034C"),
    cursed(U"", 'S', U"\u0336\u0322\u033C\u0320\u0339\u0331\u0355\u0322\u032D\u031E\u032A\u0355\u0353\u034E"),
    cursed(U"", 'T', U"\u0336\u0308\u030F\u0352\u0343\u030B\u0351\u0341\u035D\u035D\u0332\u032E\u032D"),
    cursed(U"\u0334\u0303\u0309\u0341\u0305\u0311\u0327\u032F\u0348", 'U',
           U"\u0335\u0301\u030B\u0309\u030E\u030C\u0312\u031B\u0314\u0321\u0318\u0331\u0345"),
    cursed(U"\u0335\u0308\u0308\u0343\u0351\u0300\u030F\u030A\u0360\u0306\u0360\u0312\u0300\u0348", 'V',
           U"\u0335\u0351\u0327\u0316\u034D\u0326\u0349\u0318\u031C\u0333"),
    cursed(U"\u0335\u030C\u0357\u0307\u034C\u0314\u033F\u035D\u035B\u0343\u0346", 'W',
           U"\u0334\u0312\u030B\u0332\u0324\u0330\u033B"),
    cursed(U"\u0334\u035B\u0303\u0314\u0341\u0342\u0314\u0300\u0355\u0347\u031E\u0355\u0348", 'X',
           U"\u0335\u031A\u0314\u0305\u030C\u0302\u035F\u032D\u0332\u0323\u032A\u0316\u032C\u0330"),
    cursed(U"\u0336\u031A\u031A\u030B\u0341\u033D\u031B\u0313\u0328", 'Y',
           U"\u0336\u032E\u0321\u0318\u0317\u035C\u033A"),
    cursed(U"\u0336\u030B\u0311\u035D\u0354\u0333", 'Z',
           U"\u0335\u031A\u0312\u0340\u030B\u030C\u0302\u0313\u0319\u0339\u0347\u031D\u0329"),
};

// Works on one byte, not one character: 'A' (0x41) gives "01000001 ", while a two-byte UTF-8
// character such as U+00E9 needs two calls and gives "11000011 " and "10101001 ".
std::string binaryRule(char c) {
  // Where char is signed, bytes from 0x80 up are negative; the cast brings them to 128 to 255
  // before shifting.
  const auto value = static_cast<unsigned char>(c);
  char bits[9];
  // The highest bit comes first: i = 0 shifts by 7 and i = 7 by 0. The mask leaves 0 or 1, which
  // is added to '0' to make the digit.
  for (int i = 0; i < 8; ++i) bits[i] = static_cast<char>('0' + ((value >> (7 - i)) & 1));
  // The space is part of every result, so groups joined end to end stay apart and the last one
  // ends in a space too.
  bits[8] = ' ';
  // The array has no terminating zero, so the length, 9, must be passed; building the string from
  // the pointer alone would read past the end.
  return std::string(bits, sizeof bits);
}
