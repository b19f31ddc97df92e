/*
 * Thins out the log lines for refused answers: refused() files each failure under a key and logs
 * or counts it, and say() writes the count and starts the interval anew. No timer runs, so a count
 * waits for the next refusal under its key or for flush().
 */
#include "refusals.h"

#include "Log.h"

namespace {

constexpr const char* OTHER_KINDS = "";  // the key of the kinds past KINDS

}  // namespace

void RefusalLog::refused(const TelegramAPI::Failure& failure, Clock::time_point now) {
  std::string key = std::to_string(failure.httpStatus) + " " + Log::printable(failure.description, 200);
  // Keys already held keep their own entry; a new one past the limit joins the shared entry.
  if (!kinds.count(key) && kinds.size() >= KINDS) key = OTHER_KINDS;
  const auto [found, first] = kinds.try_emplace(key);
  Kind& kind = found->second;
  if (first) {
    // A service's description may be any size: what a line can hold.
    kind.described = Log::printable((key == OTHER_KINDS ? "of other kinds, the first: " : "") + failure.describe(), 400);
    kind.said = now;
    Log::warn << "inline answer refused: " << kind.described;
    return;
  }
  ++kind.unsaid;
  // Refusals at 0, 10 and 70 s give one line at 0 and another at 70 that says 2 more.
  if (now - kind.said >= INTERVAL) say(kind, now);
}

void RefusalLog::flush(Clock::time_point now) {
  for (auto& [key, kind] : kinds)
    if (kind.unsaid > 0) say(kind, now);
}

void RefusalLog::say(Kind& kind, Clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - kind.said).count();
  Log::warn << "inline answers refused: " << kind.unsaid << " more in the last " << seconds << " s: " << kind.described;
  kind.unsaid = 0;
  kind.said = now;
}
