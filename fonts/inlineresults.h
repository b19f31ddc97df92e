#pragma once

#include <memory>
#include <string>
#include <vector>

#include "font.h"

// One result of the inline answer: the font's name and the text rendered in it.
struct InlineResult {
  std::string title;
  std::string text;
};

// Telegram's limit on a message text, in UTF-16 code units.
inline constexpr size_t MAX_MESSAGE_UTF16 = 4096;

// The results of the inline answer to `text`, one per font that applies, in the fonts' order. A
// rendering that Telegram would refuse (over MAX_MESSAGE_UTF16 units, or blank) is left out, since
// one refused result would refuse the whole answer; a font stops rendering once its text is sure
// to be too long.
std::vector<InlineResult> inlineResults(const std::vector<std::unique_ptr<Font>>& fonts, const std::string& text);
