#include "jsonbounds.h"

#include <cstring>

namespace utf8 {

JsonExcess jsonExcess(std::string_view text) {
  int depth = 0;
  size_t values = 0;
  bool due = true;  // a value may start: the text's own, or the first in an array or object
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    // Every value is the text's own, the first of its array or object, or follows a comma.
    if (due) {
      due = false;
      if (c != ']' && c != '}' && ++values > MAX_JSON_VALUES) return {JsonExcess::VALUES, i + 1};
    }
    switch (c) {
      case '"': {
        // To the next quote after an even run of backslashes, found by memchr: most of a text is strings.
        size_t slashes;
        do {
          const void* quote = std::memchr(text.data() + i + 1, '"', text.size() - i - 1);
          if (!quote) return {};
          i = static_cast<const char*>(quote) - text.data();
          for (slashes = 0; text[i - 1 - slashes] == '\\';) ++slashes;
        } while (slashes % 2 == 1);
        break;
      }
      case '[':
      case '{':
        if (++depth > MAX_JSON_DEPTH) return {JsonExcess::DEPTH, i + 1};
        due = true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case ',':
        if (++values > MAX_JSON_VALUES) return {JsonExcess::VALUES, i + 1};
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace utf8
