// loadbench's modes, each in a file of its own.
#pragma once

#include <string>

#include "options.h"

namespace loadbench {

int load(const Options& opt);  // the bot, then the baseline, under the same queries (load.cpp)
int idle(const Options& opt);  // the bot long-polling with nothing to answer (idle.cpp)
int soak(const Options& opt);  // a steady stream with faults on getUpdates (soak.cpp)
int webhook(const Options& opt);  // the bot polling against webhook mode, the same stream (webhookbench.cpp)
// The baseline's own process (baseline.cpp).
int baselineClient(const std::string& base, const std::string& token, const std::string& bodiesFile, size_t concurrency,
                   const std::string& caFile);

}  // namespace loadbench
