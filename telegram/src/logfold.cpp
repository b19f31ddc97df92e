/*
 * Decides which repeats of a log line are written and keeps the count and latest text of the rest.
 */
#include "logfold.h"

namespace TelegramAPI {

LogFold::Verdict LogFold::count(std::string& kind, Clock::time_point now, std::string line) {
  // Only a new kind is renamed; one already held keeps its own entry when the map is full.
  if (!kinds.count(kind) && kinds.size() >= MAX_KINDS) kind = OTHER_KIND;
  const auto [seen, first] = kinds.try_emplace(kind);
  Kind& fold = seen->second;
  fold.line = std::move(line);
  // Told at 0 s, repeats at 10 s and 59 s are counted, and one at 60 s is told with before = 2.
  if (!first && now - fold.told < EVERY) {
    ++fold.since;
    return {};
  }
  const Verdict verdict{true, fold.since};
  fold.told = now;
  fold.since = 0;
  return verdict;
}

std::vector<LogFold::Untold> LogFold::takeUntold() {
  std::vector<Untold> untold;
  for (auto& [kind, fold] : kinds)
    if (fold.since > 0) {
      untold.push_back({kind, fold.line, fold.since});
      // told stays as it was, so the running interval is not extended.
      fold.since = 0;
    }
  return untold;
}

}  // namespace TelegramAPI
