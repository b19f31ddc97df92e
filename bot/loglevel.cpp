/*
 * Translates between log levels and their names by searching one table, which also supplies the
 * list for messages.
 */
#include "loglevel.h"

namespace {

struct Named {
  const char* name;
  Log::Level level;
};

// levelNames() lists the entries in this order, so it must stay the order of severity.
constexpr Named LEVELS[] = {{"fatal", Log::FATAL}, {"error", Log::ERROR}, {"warn", Log::WARN},  {"note", Log::NOTE},
                            {"info", Log::INFO},   {"debug", Log::DEBUG}, {"trace", Log::TRACE}};

}  // namespace

// The match is exact: "Info" finds nothing.
std::optional<Log::Level> levelNamed(const std::string& name) {
  for (const Named& level : LEVELS)
    if (name == level.name) return level.level;
  return std::nullopt;
}

const char* levelName(Log::Level level) {
  for (const Named& named : LEVELS)
    if (named.level == level) return named.name;
  // Reached for a level that has no entry in the table.
  return "off";
}

std::string levelNames() {
  std::string names;
  for (const Named& level : LEVELS) names += (names.empty() ? "" : ", ") + std::string(level.name);
  return names;
}
