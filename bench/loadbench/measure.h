// One measured run of the bot or of the baseline under the query stream.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "emulator.h"
#include "front.h"
#include "options.h"
#include "outcome.h"

namespace loadbench {

struct Figures {
  double perSecond = 0, cpuUs = 0, userUs = 0, systemUs = 0, cpuSchedUs = 0, hwmMiB = 0, pssMiB = 0, medianMs = 0,
         p99Ms = 0;
  size_t answered = 0, refused = 0, neverAnswered = 0, polls = 0;
  double bodyBytes = 0;
  int tcpPeak = 0, tcpEnd = 0;  // the client's established TCP connections, sampled
  FrontLog front;
  std::string exit;
  bool clean = false;
};

emulator::Options emulatorOptions(const Options& opt);
// The emulator holds answers as the options' model of a round trip says.
void applyDelay(emulator::BotApi& api, const Options& opt);

// Keeps `window` queries outstanding until all are sent, or with a stream sends `rate` a second for
// its seconds, then waits for the last answers. The baseline replays `bodiesFile`; the bot's answers go
// into `replays` when given.
Figures measure(bool baseline, const Options& opt, const std::vector<std::string>& queries,
                const std::string& bodiesFile, Replays* replays);

}  // namespace loadbench
