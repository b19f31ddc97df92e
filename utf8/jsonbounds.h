#pragma once

#include <cstddef>
#include <string_view>

namespace utf8 {

// How deep arrays and objects may nest in a JSON text from outside: a tree is copied, compared,
// printed and read into records by recursion, up to 450 bytes of stack a level (9 KB in the
// sanitizer build), and a chain of 150 000 replies overflowed the stack. The service's nest a few
// dozen levels.
inline constexpr int MAX_JSON_DEPTH = 256;
// How many values (each array, object, member, element and the text's own) one text may hold. A
// value costs the JSON library's tree up to 160 bytes (a member holding {}), so a text at the bound
// is a tree of at most 80 MB. A message of 4096 characters with an entity on each holds about
// 17 000, with a reply and a quote alike 50 000; a sticker set or a chat's administrators a few
// thousand. A getUpdates answer past the bound is read update by update.
inline constexpr size_t MAX_JSON_VALUES = 500'000;

struct JsonExcess {
  enum What { NONE, DEPTH, VALUES } what = NONE;
  size_t byte = 0;  // the byte past the value that goes past the bound
};

// Where `text` first goes past a bound, read as the JSON parser reads it up to where a text that
// is not JSON fails: brackets and commas in strings don't count.
JsonExcess jsonExcess(std::string_view text);

}  // namespace utf8
