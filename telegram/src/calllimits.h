// What bounds every call to the service, synchronous or not: deadlines and the size of an answer.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdio>
#include <string>

#include <curl/curl.h>

namespace TelegramAPI {

// A dead connection must never hang the bot: every call has a deadline. The long poll asks the
// service to wait up to 60 s, so its deadline leaves room for that. Other calls get the Manager's
// (CallDeadlines): a file's transfer a limit on stalling, anything else a total one.
constexpr long CONNECT_TIMEOUT_S = 10;
constexpr long LONG_POLL_TIMEOUT_S = 90;
constexpr long CONFIRMATION_TIMEOUT_S = 5;

// A body without end must not take all memory. A hundred updates are far below the poll's bound;
// every other answer is an envelope around one small result, and many may be in flight at once.
constexpr size_t MAX_POLL_ANSWER_BYTES = 16 << 20;
constexpr size_t MAX_ANSWER_BYTES = 1 << 20;
// What is kept of a refusal's description; the service's own are far shorter.
constexpr size_t MAX_DESCRIPTION_BYTES = 1024;

// An answer's body as it arrives; a handle's write callback is collectAnswer with the body as its data.
// A download's answer of status 200 goes into the file `into` as it arrives, any other (the service's
// refusal) into `text`.
struct AnswerBody {
  size_t limit = MAX_ANSWER_BYTES;
  std::string text;
  size_t received = 0;
  bool tooLarge = false;
  std::FILE* into = nullptr;
  CURL* handle = nullptr;  // whose status tells where the body goes, with `into`
  bool intoFailed = false;
};
size_t collectAnswer(char* contents, size_t size, size_t nmemb, void* body);

// What bounds one transfer's time: its whole (`total`), and how long it may move no byte either
// way (`stalled`); zero for none.
struct TransferLimits {
  std::chrono::milliseconds total{0};
  std::chrono::seconds stalled{0};
};

}  // namespace TelegramAPI
