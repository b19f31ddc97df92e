// From an ended transfer to a call's result: what the transport left, then the Bot API's envelope.
#pragma once

#include <curl/curl.h>

#include <string>

#include "calllimits.h"
#include "telegram/failure.h"

namespace TelegramAPI {

// How the description of an answer that is not the envelope begins.
inline const std::string NOT_THE_BOT_API = "not a Bot API answer";

// Both in one, the decoder of every call: an answer that is not the envelope is a MALFORMED failure,
// logged at WARN like a transport failure, never the JSON library's error. `warn` false logs neither;
// `warnMalformed` false only the transport failure.
Outcome outcomeOf(CURL* handle, CURLcode res, const AnswerBody& answer, const std::string& url, bool warn = true,
                  bool warnMalformed = true);

// A result that came but is not what the method gives: the outcome becomes a MALFORMED failure,
// logged at WARN like the others.
void resultUnusable(Outcome& outcome, const std::string& method, const std::string& why);

}  // namespace TelegramAPI
