/*
 * Stores the kept answers as lines of text and reads them back into an equal kind of map. Writing
 * the query text as a JSON literal escapes its tabs and newlines, so no text can split a line or a
 * field.
 */
#include "replay.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace loadbench {

void writeReplays(const std::string& path, const Replays& replays) {
  std::ofstream out(path);
  for (const auto& [text, r] : replays)
    out << nlohmann::json(text).dump() << '\t' << r.contentType << '\t' << r.before << '\t' << r.after << '\n';
}

Replays readReplays(const std::string& path) {
  Replays replays;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string text;
    Replay r;
    // A line with too few fields is skipped, and the first line for a text wins.
    if (std::getline(fields, text, '\t') && std::getline(fields, r.contentType, '\t') &&
        std::getline(fields, r.before, '\t') && std::getline(fields, r.after))
      replays.emplace(nlohmann::json::parse(text).get<std::string>(), std::move(r));
  }
  return replays;
}

}  // namespace loadbench
