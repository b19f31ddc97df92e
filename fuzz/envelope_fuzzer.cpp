// The answer envelope every call's answer goes through, against the JSON library: any body ends in an
// outcome, never an exception; "ok" true gives the result the library reads; anything else is a failure
// whose description is bounded, whole UTF-8, and whose pause is within its bounds; one past the bounds
// of depth and values is malformed.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "calllimits.h"
#include "envelope.h"
#include "everyline.h"
#include "fault.h"
#include "telegram/json.h"
#include "utf8.h"

namespace {

using TelegramAPI::Failure;
using TelegramAPI::json;

// Never performed: what it reports (status 0) is what a transfer that ended well leaves to the envelope.
CURL* handle = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  handle = curl_easy_init();
  takeEveryLogLine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TelegramAPI::AnswerBody answer;
  answer.text.assign(reinterpret_cast<const char*>(data), size);
  TelegramAPI::FailedCalls warned;  // its WARN lines made as a call's are
  TelegramAPI::Outcome outcome;
  try {
    outcome = TelegramAPI::outcomeOf(handle, CURLE_OK, answer, {"getMe", "", &warned, true});
  } catch (...) {
    require(false, "an exception out of the envelope");
  }
  const Failure& failure = outcome.failure;
  if (!outcome.ok) {
    (void)failure.describe();
    require(failure.kind == Failure::MALFORMED || failure.kind == Failure::REFUSED, "a failure of another kind");
    require(failure.description.size() <= TelegramAPI::MAX_DESCRIPTION_BYTES + 3, "a description past its bound");
    require(utf8::firstInvalid(failure.description) == std::string::npos, "a description cut inside a character");
    require(failure.retryAfter == 0 || (failure.retryAfter >= 1 && failure.retryAfter <= 3600),
            "a pause out of its bounds");
  }

  // Past the bounds (depth, values) the answer is malformed, whatever it holds; within them, as the JSON
  // library reads it.
  if (TelegramAPI::pastJsonBounds(answer.text) != 0) {
    require(!outcome.ok && failure.kind == Failure::MALFORMED, "an answer past the bounds taken");
    return 0;
  }
  const json parsed = json::parse(answer.text, nullptr, false);
  const bool isObject = !parsed.is_discarded() && parsed.is_object();
  const auto ok = isObject ? parsed.find("ok") : parsed.end();
  const bool okTrue = isObject && ok != parsed.end() && *ok == true;
  require(outcome.ok == okTrue, "ok told otherwise than the JSON library reads it");
  if (okTrue) {
    const auto result = parsed.find("result");
    require(outcome.result == (result == parsed.end() ? json() : *result), "a result other than the JSON library's");
  }
  if (isObject && ok != parsed.end() && *ok == false) require(failure.kind == Failure::REFUSED, "a refusal not told");
  return 0;
}
