#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The keys of config.json the bot does not know: a typo ("concurency") or a key at the wrong level
// ("proxy" outside "telegram") would otherwise leave its default in force without a word. Each is one
// line for a WARN, naming it and the known key closest to it when one is a slip away, at most
// MAX_UNKNOWN_KEYS of them and then one that counts the rest.
inline constexpr size_t MAX_UNKNOWN_KEYS = 20;

std::vector<std::string> unknownKeys(const nlohmann::json& document);
