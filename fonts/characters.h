#pragma once

#include <cstddef>
#include <string_view>

// Characters as a reader sees them: a code point with the marks, selectors and joiners that attach
// to it. Styles that reverse a text, put a mark after each character or a dash between characters
// work on these, so that they neither split a UTF-8 sequence nor take a mark from its letter.
namespace characters {

// The code point at byte `pos` and, in `length`, its bytes. A byte that starts no well-formed
// sequence (inside a text cut short) is taken alone, as U+FFFD.
char32_t decode(std::string_view text, size_t pos, size_t& length);

// Whether a code point belongs to the one before it: a mark (Unicode's category M, variation
// selectors among them), a tag character or an emoji skin tone.
bool attaches(char32_t cp);

// The byte just past the character that starts at `pos`: its code point, then everything that
// attaches to it. A zero width joiner joins the code point after it too (emoji sequences); two
// regional indicators are one flag; CR LF is one line break.
size_t end(std::string_view text, size_t pos);

}  // namespace characters
