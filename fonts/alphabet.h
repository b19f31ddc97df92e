#pragma once

// Building blocks of the replacement tables: code points in the table layout, then their UTF-8.
#include <array>
#include <cstddef>
#include <string>

#include "utf8.h"

namespace alphabet {

// Code points of a table, small letters first, in the replacement-table layout; 0 keeps the letter.
using Points = std::array<char32_t, 52>;
using DigitPoints = std::array<char32_t, 10>;

// Unicode's runs of 26: the small letters from `small`, the capitals from `capital`.
constexpr Points run(char32_t small, char32_t capital) {
  Points a{};
  for (std::size_t k = 0; k < 26; ++k) {
    a[k] = small + static_cast<char32_t>(k);
    a[26 + k] = capital + static_cast<char32_t>(k);
  }
  return a;
}

constexpr DigitPoints digitRun(char32_t zero) {
  DigitPoints d{};
  for (std::size_t k = 0; k < 10; ++k) d[k] = zero + static_cast<char32_t>(k);
  return d;
}

constexpr std::size_t small(char c) { return static_cast<std::size_t>(c - 'a'); }
constexpr std::size_t capital(char c) { return 26 + static_cast<std::size_t>(c - 'A'); }

inline std::string encoded(char32_t cp) {
  std::string s;
  utf8::append(s, cp);
  return s;
}

// The UTF-8 of each entry; where the entry is 0, the character `ascii` of that place itself.
template <std::size_t N>
std::array<std::string, N> strings(const std::array<char32_t, N>& points, char firstSmall, char firstCapital) {
  std::array<std::string, N> out;
  for (std::size_t k = 0; k < N; ++k) {
    const char ascii = static_cast<char>(k < 26 ? firstSmall + k : firstCapital + (k - 26));
    out[k] = points[k] == 0 ? std::string(1, ascii) : encoded(points[k]);
  }
  return out;
}

inline std::array<std::string, 52> letters(const Points& points) { return strings(points, 'a', 'A'); }
inline std::array<std::string, 10> digits(const DigitPoints& points) { return strings(points, '0', '0'); }

}  // namespace alphabet
