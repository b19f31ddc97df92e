#include "quorvel.h"

#include <cstdint>

#include "fonttables.h"
#include "inlineresults.h"

namespace {

constexpr uint32_t CACHE_TIME_S = 604800;  // a rendering never changes: let Telegram keep it a week

}  // namespace

Quorvel::Quorvel(TelegramAPI::Completion answered) : fonts(makeCatalogue()), answered(std::move(answered)) {}

TelegramAPI::json Quorvel::results(const std::string& text) const { return inlineResults(fonts, text); }

bool Quorvel::handleInline(TelegramAPI::Manager* manager, TelegramAPI::InlineQuery& query) {
  if (query.query.empty()) return true;
  TelegramAPI::json answer = results(query.query);
  // Sent alongside the answers to other queries; a failure is logged by the client and not retried,
  // since the user has typed on by then.
  manager->answerInlineQueryAsync(query.id, answer, CACHE_TIME_S, false, "", "", "", false, answered);
  return true;
}
