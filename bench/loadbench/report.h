// The report's rows: a label, the bot's figure, the baseline's, and what share of the bot's is its own.
#pragma once

#include <cstddef>
#include <string>

namespace loadbench {

std::string num(double v, int decimals);
// The share of the bot's figure that the baseline does not have: the bot's own work.
std::string share(double bot, double base);
// printf pads bytes, not characters: "µ" would shift its row.
std::string pad(std::string s, size_t width);
void row(const char* label, const std::string& bot, const std::string& base, const std::string& own = "");

}  // namespace loadbench
