// How a request that got no answer is classed, which decides whether it may be sent again: a message
// that may have gone out is never sent a second time.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

#include "transfers.h"

using TelegramAPI::AnswerBody;
using TelegramAPI::Lost;

namespace {

TEST(HowLost, OnlyAnEndBeforeAnyAnswerIsALossAndOnlyAFailedHandshakeIsSurelyBeforeSending) {
  struct Row {
    const char* name;
    CURLcode code;
    size_t received;  // bytes of the answer that had come
    Lost lost;
  } rows[] = {
      {"a handshake cut off", CURLE_SSL_CONNECT_ERROR, 0, Lost::BEFORE_SENDING},
      {"a kept connection the other end had closed", CURLE_SEND_ERROR, 0, Lost::MAYBE_AFTER_SENDING},
      {"a reset", CURLE_RECV_ERROR, 0, Lost::MAYBE_AFTER_SENDING},
      {"closed without a word", CURLE_GOT_NOTHING, 0, Lost::MAYBE_AFTER_SENDING},
      {"a GOAWAY", CURLE_HTTP2, 0, Lost::MAYBE_AFTER_SENDING},
      {"a refused stream", CURLE_HTTP2_STREAM, 0, Lost::MAYBE_AFTER_SENDING},
      {"a reset after part of the answer", CURLE_RECV_ERROR, 10, Lost::NO},
      {"a time-out", CURLE_OPERATION_TIMEDOUT, 0, Lost::NO},
      {"no connection", CURLE_COULDNT_CONNECT, 0, Lost::NO},
  };
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  ASSERT_TRUE(handle);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AnswerBody answer;
    answer.received = row.received;
    const char* const names[] = {"not lost", "lost before sending", "maybe lost after sending"};
    EXPECT_STREQ(names[static_cast<int>(howLost(handle.get(), row.code, answer))], names[static_cast<int>(row.lost)]);
  }
}

}  // namespace
