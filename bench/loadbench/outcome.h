// What the emulator recorded of a run: queries answered, latency, polls, the answer bodies.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "emulator.h"
#include "replay.h"

namespace loadbench {

using Clock = std::chrono::steady_clock;
inline const std::string ANSWER = "answerInlineQuery";
inline const std::string POLL = "getUpdates";

struct Sent {
  std::string id;
  std::string text;
};

struct Outcome {
  size_t answered = 0;       // distinct queries with a 200 answer
  size_t refused = 0;        // answers with another status
  size_t neverAnswered = 0;  // sent queries without a 200 answer
  // getUpdates answer out -> answerInlineQuery answered: what the user waits for, the service's time included
  std::vector<double> latencyMs;
  Clock::time_point lastAnswer{};
  size_t polls = 0;
  double bodyBytes = 0;  // mean answerInlineQuery body
};

// Reads the recorded getUpdates answers and answers. `replays` (when given) gets each text's answer.
Outcome analyse(const emulator::BotApi& api, const std::vector<Sent>& sent, Replays* replays = nullptr);

double percentile(const std::vector<double>& sorted, double p);

}  // namespace loadbench
