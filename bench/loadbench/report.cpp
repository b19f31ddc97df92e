/*
 * Builds the cells of a report as text and prints them in aligned columns; num and share make the
 * figures, row pads the label.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>

namespace loadbench {

std::string num(double v, int decimals) {
  char out[32];
  std::snprintf(out, sizeof out, "%.*f", decimals, v);
  return out;
}

std::string share(double bot, double base) {
  // Written as a negation so that NaN gives an empty cell too, like zero. A bot at 200 and a base
  // at 150 give 25 %.
  if (!(bot > 0)) return "";
  char out[32];
  std::snprintf(out, sizeof out, "%.0f %%", 100.0 * (bot - base) / bot);
  return out;
}

std::string pad(std::string s, size_t width) {
  // Counts the bytes that start a UTF-8 character: "µs" is 3 bytes but 2 characters.
  const size_t chars = static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  if (chars < width) s.append(width - chars, ' ');
  return s;
}

void row(const char* label, const std::string& bot, const std::string& base, const std::string& own) {
  std::printf("  %s %14s %14s %10s\n", pad(label, 40).c_str(), bot.c_str(), base.c_str(), own.c_str());
}

}  // namespace loadbench
