#include "configkeys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "jsonexcerpt.h"

namespace {

// The objects config.json may hold and their keys; `where` names the object in a line.
struct Level {
  const char* path;  // "" for the document, else the keys that lead to it, joined by dots
  const char* where;
  std::vector<std::string_view> keys;
};

const std::array<Level, 4>& levels() {
  static const std::array<Level, 4> all{{
      {"", "at the top level", {"telegram", "log", "fonts"}},
      {"telegram", "in telegram", {"apikey", "baseurl", "cafile", "concurrency", "proxy", "webhook"}},
      {"telegram.webhook", "in telegram.webhook", {"url", "listen", "secret", "max_connections", "reply_in_response"}},
      {"log", "in log", {"level"}},
  }};
  return all;
}

// A key this many edits from a known one (a letter left out, added, changed, or two swapped) is
// taken for a slip of it.
constexpr size_t SLIP = 2;

// The optimal string alignment distance, letters compared without case. Known keys are short: `b` is.
size_t editDistance(std::string_view a, std::string_view b) {
  const auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  };
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// What a line says of an unknown key at `level`, with the known key closest to it at any level.
std::string unknown(const std::string& key, const Level& level) {
  std::string line = "config.json: unknown key " + stringExcerpt(key) + " " + level.where + ", ignored";
  // Longer than any known key by more than a slip: none is close, and the distance is not worth working out.
  if (key.size() > std::string_view("reply_in_response").size() + SLIP) return line;
  size_t best = SLIP + 1;
  const Level* bestLevel = nullptr;
  std::string_view bestKey;
  const auto consider = [&](const Level& candidates) {
    for (std::string_view known : candidates.keys)
      if (const size_t distance = editDistance(key, known); distance < best && distance < key.size()) {
        best = distance;
        bestLevel = &candidates;
        bestKey = known;
      }
  };
  for (const Level& candidates : levels()) consider(candidates);
  if (!bestLevel) return line;
  line += "; did you mean \"" + std::string(bestKey) + "\"";
  if (bestLevel != &level) line += std::string(" ") + bestLevel->where;
  return line + "?";
}

// The object at a level's path, when the document holds one there.
const nlohmann::json* objectAt(const nlohmann::json& document, std::string_view path) {
  const nlohmann::json* at = &document;
  while (!path.empty()) {
    const size_t dot = std::min(path.find('.'), path.size());
    const auto member = at->find(std::string(path.substr(0, dot)));
    if (member == at->end()) return nullptr;
    at = &*member;
    path.remove_prefix(std::min(dot + 1, path.size()));
  }
  return at->is_object() ? at : nullptr;
}

}  // namespace

std::vector<std::string> unknownKeys(const nlohmann::json& document) {
  std::vector<std::string> lines;
  size_t more = 0;
  for (const Level& level : levels()) {
    const nlohmann::json* object = objectAt(document, level.path);
    if (!object) continue;
    for (auto member = object->begin(); member != object->end(); ++member) {
      if (std::find(level.keys.begin(), level.keys.end(), member.key()) != level.keys.end()) continue;
      if (lines.size() < MAX_UNKNOWN_KEYS)
        lines.push_back(unknown(member.key(), level));
      else
        ++more;
    }
  }
  if (more > 0) lines.push_back("config.json: " + std::to_string(more) + " more unknown keys, ignored");
  return lines;
}
