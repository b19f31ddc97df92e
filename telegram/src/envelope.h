// From an ended transfer to a call's result: what the transport left, then the Bot API's envelope.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "calllimits.h"
#include "telegram/failure.h"

namespace TelegramAPI {

// How the description of an answer that is not the envelope begins.
inline const std::string NOT_THE_BOT_API = "not a Bot API answer";

// Where a call went, and what of its failure is logged.
struct CallSite {
  std::string_view url;         // the method path, never the token: named in the log lines
  std::string_view proxy;       // "host:port" of the proxy, empty without one
  bool warn = true;             // a transport failure is a WARN line
  bool warnMalformed = true;    // so is an answer that is not the Bot API's
};

// The decoder of every call, from an ended transfer to its outcome: what the transport left, then
// the Bot API's envelope. An answer that is not the envelope is a MALFORMED failure, never the JSON
// library's error. A failure at the proxy names it and counts as no connection.
Outcome outcomeOf(CURL* handle, CURLcode res, const AnswerBody& answer, const CallSite& site);

// A result that came but is not what the method gives: the outcome becomes a MALFORMED failure,
// logged at WARN like the others.
void resultUnusable(Outcome& outcome, const std::string& method, const std::string& why);

}  // namespace TelegramAPI
