#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

// The operator's choice of styles: the titles in the order they are offered, or "all".

// A choice that can't be used; the message names what is wrong with it.
class StyleChoiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Telegram takes at most this many results in one answer.
inline constexpr size_t MAX_STYLES = 50;

// config.json's "fonts": an array of titles or "all"; null (absent) keeps the default thirteen.
std::vector<std::string> chooseStyles(const nlohmann::json* setting);

// The same choice as one argument: "all", or titles separated by commas.
std::vector<std::string> chooseStyles(const std::string& list);
