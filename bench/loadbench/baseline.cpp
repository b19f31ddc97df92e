// The baseline: polls like the bot through the same client library and its asynchronous path, and answers
// every inline query with the body the bot sent for its text: the bot's transport without its work.
#include <cstdio>

#include "modes.h"
#include "outcome.h"
#include "replay.h"
#include "telegram/inlinequery.h"
#include "telegram/manager.h"
#include "telegram/runloop.h"

namespace loadbench {

int baselineClient(const std::string& base, const std::string& token, const std::string& bodiesFile, size_t concurrency,
                   const std::string& caFile) {
  const Replays replays = readReplays(bodiesFile);
  TelegramAPI::Manager manager(token, base, caFile, concurrency);
  TelegramAPI::RunLoop loop(manager);
  loop.stopOnSignals();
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
  loop.run();
  return 0;
}

}  // namespace loadbench
