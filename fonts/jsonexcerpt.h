#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// A value from outside as a message names it: JSON text of at most EXCERPT_BYTES bytes, cut at a
// character's start and ended with "..." when the value is longer, its controls and what would make
// the line read other than it is escaped ("\u202e"), its bytes that are not UTF-8 shown as U+FFFD.
// Only what is shown is walked: a value nested a million deep or a megabyte long costs no more.
inline constexpr size_t EXCERPT_BYTES = 60;

std::string jsonExcerpt(const nlohmann::json& value);
// A text, as the JSON string it would be.
std::string stringExcerpt(std::string_view text);
