#pragma once

#include <memory>
#include <string>
#include <vector>

#include "font.h"
#include "telegram/json.h"

// The articles of the inline answer to `text`: one per font that applies, numbered 1, 2, 3... in
// the fonts' order. A rendering that Telegram would refuse (over 4096 UTF-16 units, or blank) is
// left out and takes no number, because one refused result would refuse the whole answer.
TelegramAPI::json inlineResults(const std::vector<std::unique_ptr<Font>>& fonts, const std::string& text);
