// From an ended transfer to a call's result: what the transport left, then the Bot API's envelope.
#pragma once

#include <curl/curl.h>

#include <string>

#include "calllimits.h"
#include "telegram/failure.h"

namespace TelegramAPI {

// What an ended transfer left in `failure`: true when a whole answer came, to be unwrapped. A
// transport failure is a WARN line naming `url` (a method path, never the token) unless `warn` is
// false: the poll's caller reports its own.
bool received(CURL* handle, CURLcode res, const AnswerBody& answer, const std::string& url, Failure& failure,
              bool warn = true);

// Reads the envelope of a whole answer: true with `result` set when "ok" is true, else false with the
// refusal in `failure`. The JSON library's errors leave it for a body that is not the envelope.
bool unwrap(const std::string& body, json& result, Failure& failure);

// Both in one: an answer that is not the envelope is a MALFORMED failure, logged at WARN like a
// transport failure, instead of the JSON library's error.
Outcome outcomeOf(CURL* handle, CURLcode res, const AnswerBody& answer, const std::string& url);

}  // namespace TelegramAPI
