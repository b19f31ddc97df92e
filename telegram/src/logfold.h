// Repeats of a log line folded: one line per kind and interval, the others of the kind counted.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TelegramAPI {

class LogFold {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds EVERY{60};
  // Kinds beyond these (a service can make up any number) are counted as one.
  static constexpr size_t MAX_KINDS = 64;
  static constexpr const char* OTHER_KIND = "(of another kind)";

  struct Verdict {
    bool tell = false;    // a line is written now
    uint64_t before = 0;  // with how many of the kind went untold since its last one
  };
  // One more of `kind`, which becomes OTHER_KIND past the bound; `line` is kept for untold().
  Verdict count(std::string& kind, Clock::time_point now, std::string line = {});

  struct Untold {
    std::string kind;
    std::string line;  // the latest of the kind given to count()
    uint64_t count = 0;
  };
  // The kinds with repeats not told yet; they count as told from here on.
  std::vector<Untold> takeUntold();

 private:
  struct Kind {
    Clock::time_point told;
    uint64_t since = 0;  // not told since
    std::string line;
  };
  std::map<std::string, Kind> kinds;
};

}  // namespace TelegramAPI
