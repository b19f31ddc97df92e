#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "font.h"

// One result of the inline answer: the font's name (valid as long as the font) and the text
// rendered in it.
struct InlineResult {
  std::string_view title;
  std::string text;
};

// Telegram's limit on a message text, in UTF-16 code units.
inline constexpr size_t MAX_MESSAGE_UTF16 = 4096;

// Whether Telegram takes `text` for an empty message: nothing but white space, the spaces it
// turns into blanks (U+3000, U+2000 to U+200A, ...) and the invisible characters it drops (U+00A0,
// U+200B to U+200F, U+FEFF, ...). It refuses a whole answer for one such result.
bool countsAsEmpty(std::string_view text);

// Renders `text` in `font` into `out` (emptied first). False when Telegram would refuse the
// rendering, which would refuse the whole answer: over MAX_MESSAGE_UTF16 units, or empty as
// Telegram counts it. The font stops rendering once its text is sure to be too long. Call only
// when font.canApply(text).
bool renderOffered(const Font& font, const std::string& text, std::string& out);

// The results of the inline answer to `text`, in the fonts' order: one per font that applies and
// renders a text Telegram takes, but for a rendering that changes nothing (see Font::changes) or
// is the same as an earlier result's, since a result that looks like another is no choice. When
// that leaves none, every rendering Telegram takes: the user still gets what there is to send.
std::vector<InlineResult> inlineResults(const std::vector<std::unique_ptr<Font>>& fonts, const std::string& text);
