#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "telegram/failure.h"

// The inline answers the Bot API refused, for log.txt, which otherwise never hears of them: the
// first of each kind of refusal (its status and description) is a WARN line at once; the same
// kind again within INTERVAL of that line is only counted, and the count is said with the next
// line for it after the interval, or by flush() at the end.
class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds INTERVAL{60};
  // Kinds followed apart; refusals of further kinds are counted together.
  static constexpr size_t KINDS = 16;

  void refused(const TelegramAPI::Failure& failure, Clock::time_point now = Clock::now());
  // Says every count not said yet.
  void flush(Clock::time_point now = Clock::now());

 private:
  struct Kind {
    std::string described;       // the failure as a line says it
    Clock::time_point said;      // when its last line was written
    uint64_t unsaid = 0;         // refusals since then
  };
  void say(Kind& kind, Clock::time_point now);

  std::map<std::string, Kind> kinds;
};
