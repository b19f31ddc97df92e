#include "quorvel.h"

#include <utility>

#include "jsonstring.h"
#include "resultsjson.h"

namespace {

// A rendering never changes: let Telegram keep it a week.
constexpr const char* CACHE_TIME = R"(,"cache_time":604800})";

}  // namespace

Quorvel::Quorvel(std::vector<std::unique_ptr<Font>> fonts, TelegramAPI::Completion answered)
    : fonts(std::move(fonts)), answered(std::move(answered)) {}

std::string Quorvel::answerBody(const std::string& queryId, const std::string& text) const {
  std::string body = R"({"inline_query_id":)";
  utf8::appendJsonString(body, queryId);
  body += R"(,"results":)";
  appendResults(body, fonts, text);
  body += CACHE_TIME;
  return body;
}

bool Quorvel::handleInline(TelegramAPI::Manager* manager, TelegramAPI::InlineQuery& query) {
  if (query.query.empty()) return true;
  // Sent alongside the answers to other queries; a failure is logged by the client and not retried,
  // since the user has typed on by then.
  manager->requestAsync("answerInlineQuery", answerBody(query.id, query.query), answered);
  return true;
}
