// The baseline: polls like the bot through the same client library and its asynchronous path, and answers
// every inline query with the body the bot sent for its text: the bot's transport without its work.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "modes.h"
#include "outcome.h"
#include "replay.h"
#include "telegram/inlinequery.h"
#include "telegram/manager.h"

namespace loadbench {
namespace {

volatile std::sig_atomic_t stopRequested = 0;

}  // namespace

int baselineClient(const std::string& base, const std::string& token, const std::string& bodiesFile, size_t concurrency,
                   const std::string& caFile) {
  std::signal(SIGTERM, [](int) { stopRequested = 1; });
  std::signal(SIGINT, [](int) { stopRequested = 1; });
  const Replays replays = readReplays(bodiesFile);
  TelegramAPI::Manager manager(token, base, caFile, concurrency);
  manager.setPollInterrupt([] { return stopRequested != 0; });
  manager.setInlineQueryHandler([&](TelegramAPI::Manager* m, TelegramAPI::InlineQuery& query) {
    const auto found = replays.find(query.query);
    if (found == replays.end()) {
      std::fprintf(stderr, "baseline: no answer body for %s\n", query.query.c_str());
      return true;
    }
    // Query ids are digits: as they stand in a form and in a JSON string.
    m->requestAsync(ANSWER, found->second.before + query.id + found->second.after);
    return true;
  });
  while (!stopRequested)
    if (!manager.getUpdates() && !stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  manager.finishTransfers(std::chrono::seconds(1));
  return 0;
}

}  // namespace loadbench
