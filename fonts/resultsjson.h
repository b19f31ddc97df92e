#pragma once

// The inline answer's results written straight as JSON text, the way the JSON library would
// serialise them (objects with their keys in ascending order, strings escaped alike), without
// building its document tree first.
#include <memory>
#include <string>
#include <vector>

#include "font.h"

// Appends the results of the inline answer to `text` (see inlineResults) as a JSON array of
// articles numbered 1, 2, 3...: {"description", "id", "message_text", "title", "type":"article"}.
// Throws std::invalid_argument when `text` is not valid UTF-8, which no font could make into valid
// JSON.
void appendResults(std::string& out, const std::vector<std::unique_ptr<Font>>& fonts, const std::string& text);
