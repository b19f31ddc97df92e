#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The one place that knows how UTF-8 is built. Texts are byte strings; where a function expects
// valid UTF-8 it still walks malformed bytes without reading past the end.
namespace utf8 {

// The bytes of the sequence that `lead` starts, 1 to 4; 1 for a byte that starts none (a
// continuation byte or an invalid lead), so that a walk over malformed text moves on.
size_t sequenceLength(unsigned char lead);

// A byte inside a multi-byte sequence: it belongs to the character before it.
constexpr bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// UTF-16 code units, as Telegram measures texts and entities: two for a four-byte sequence,
// one for any other.
size_t utf16Length(std::string_view text);

// The byte position that lies `units` UTF-16 code units after byte `from`, at most the text's end.
size_t advanceUtf16(std::string_view text, size_t from, uint64_t units);

// The position of the first byte that is not part of well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF), or npos when the whole text is.
size_t firstInvalid(std::string_view text);

// The code point that the well-formed sequence at the start of `text` encodes.
char32_t decode(std::string_view text);

// A code point that a line of text must not hold as it is: a control character (C0, DEL, C1), which
// a terminal may take as the start of a sequence, or one that makes the line read other than it is:
// a bidirectional embedding, override or isolate, or the line or paragraph separator.
constexpr bool isHiddenControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Appends the encoding of a code point up to U+10FFFF.
void append(std::string& out, char32_t codePoint);

}  // namespace utf8
