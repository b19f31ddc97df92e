/*
 * Writes the log lines of calls; warn counts each failure in a LogFold under a key and writes it
 * only if told to, and tellUntold writes what was held back.
 */
#include "calllog.h"

#include "Log.h"

namespace TelegramAPI {

void logCall(const std::string& method, const std::string& post) {
  constexpr size_t SHOWN = 45;
  // A 45-byte body is shown whole, a 46-byte one ends in dots.
  Log::debug << "request called: " << method << " " << post.substr(0, SHOWN) << (post.size() > SHOWN ? "..." : "");
}

namespace {

const std::string FAILED = "Telegram API request failed: ";

// The method without the query the poll puts in its path: getUpdates?offset=N is one method.
std::string_view methodOf(std::string_view path) { return path.substr(0, path.find('?')); }

}  // namespace

void FailedCalls::warn(std::string_view path, const Failure& failure, const std::string& what) {
  // The status is part of the key, so 500 and 502 are counted apart, while getUpdates?offset=7 and
  // getUpdates?offset=8 share one.
  std::string kind = std::string(methodOf(path)) + " " + std::to_string(failure.kind) + "." +
                     std::to_string(static_cast<int>(failure.transport)) + "." + std::to_string(failure.httpStatus);
  std::string line = FAILED + std::string(path) + " " + what;
  const LogFold::Verdict told = fold.count(kind, LogFold::Clock::now(), line);
  if (!told.tell) return;
  if (told.before > 0)
    Log::warn << line << " (and " << told.before << " more of this kind before it)";
  else
    Log::warn << line;
}

void FailedCalls::tellUntold() {
  for (const LogFold::Untold& untold : fold.takeUntold())
    Log::warn << untold.line << " (" << untold.count << " of this kind since its last line, this the latest)";
}

}  // namespace TelegramAPI
