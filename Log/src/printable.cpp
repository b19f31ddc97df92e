#include <algorithm>
#include <cstdio>

#include "Log.h"
#include "utf8.h"

namespace Log {

namespace {

// Room kept at the end of a cut text for the note that says so.
constexpr size_t CUT_NOTE_ROOM = 40;

std::string escaped(const char* format, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// What the character at `at` becomes, and how many bytes of the text it covers.
std::string shown(std::string_view text, size_t at, size_t validUntil, size_t& length) {
  const auto byte = static_cast<unsigned char>(text[at]);
  length = 1;
  if (at >= validUntil) return escaped("\\x%02x", byte);
  if (byte == '\n') return "\\n";
  if (byte == '\r') return "\\r";
  if (byte == '\t') return "\\t";
  if (byte < 0x20 || byte == 0x7f) return escaped("\\x%02x", byte);
  length = utf8::sequenceLength(byte);
  // The C1 controls (a terminal takes U+009B as the start of a sequence), and what turns or breaks
  // the line as it is read (U+202E, U+2028).
  if (const char32_t c = utf8::decode(text.substr(at, length)); utf8::isHiddenControl(c))
    return escaped("\\u%04x", static_cast<unsigned>(c));
  return std::string(text.substr(at, length));
}

}  // namespace

std::string printable(std::string_view text, size_t limit) {
  // A line break the caller ended the text with ends the line anyway.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // Most lines are short plain ASCII.
  const auto plain = [](char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f; };
  if (text.size() <= limit && std::all_of(text.begin(), text.end(), plain)) return std::string(text);
  std::string out;
  out.reserve(std::min(text.size(), limit));
  size_t validUntil = utf8::firstInvalid(text);
  size_t keptOut = std::string::npos, keptIn = 0;  // where a cut falls
  for (size_t at = 0; at < text.size();) {
    if (at > validUntil) {
      const size_t next = utf8::firstInvalid(text.substr(at));
      validUntil = next == std::string_view::npos ? text.size() : at + next;
    }
    size_t length = 1;
    const std::string piece = shown(text, at, validUntil, length);
    if (keptOut == std::string::npos && out.size() + piece.size() + CUT_NOTE_ROOM > limit) {
      keptOut = out.size();
      keptIn = at;
    }
    if (out.size() + piece.size() > limit) {
      out.resize(keptOut);
      const std::string note = "\xe2\x80\xa6 [" + std::to_string(text.size() - keptIn) + " more bytes not shown]";
      return out + note.substr(0, limit - out.size());
    }
    out += piece;
    at += length;
  }
  return out;
}

}  // namespace Log
