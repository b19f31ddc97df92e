// How deep a JSON text's brackets nest, outside its strings. The JSON library compares and copies a
// tree by recursion: a target compares trees only as deep as its own stack safely allows.
#pragma once

#include <cstddef>
#include <string_view>

// Deeper than this, a target compares no trees (the code under test still runs).
inline constexpr size_t COMPARED_DEPTH = 256;

inline size_t nestingOf(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}
