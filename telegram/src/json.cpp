#include "telegram/json.h"

#include <cstring>

namespace TelegramAPI {

namespace {

// The byte past the first array or object opened deeper than MAX_JSON_DEPTH, 0 for none. Brackets
// in strings don't count; a string ends at a quote no backslash escapes, as the parser reads it, so
// the count agrees with the parser's up to where a text that is not JSON fails.
size_t pastTheDepth(std::string_view text) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"': {
        // To the next quote after an even run of backslashes, found by memchr: most of a text is strings.
        size_t slashes;
        do {
          const void* quote = std::memchr(text.data() + i + 1, '"', text.size() - i - 1);
          if (!quote) return 0;
          i = static_cast<const char*>(quote) - text.data();
          for (slashes = 0; text[i - 1 - slashes] == '\\';) ++slashes;
        } while (slashes % 2 == 1);
        break;
      }
      case '[':
      case '{':
        if (++depth > MAX_JSON_DEPTH) return i + 1;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return 0;
}

}  // namespace

bool withinJsonDepth(std::string_view text) { return pastTheDepth(text) == 0; }

json parseJson(std::string_view text, bool allowExceptions) {
  if (const size_t byte = pastTheDepth(text)) {
    if (!allowExceptions) return json(json::value_t::discarded);
    throw json::parse_error::create(JSON_TOO_DEEP, byte,
                                    "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels", nullptr);
  }
  return json::parse(text, nullptr, allowExceptions);
}

}  // namespace TelegramAPI
