// What a rate limit's retry_after holds back: the refused method in the refused chat, as the service
// counts its limits (the messages into one chat; the overall limit refuses each chat's send on its
// own). An answer to a query is no message into a chat: it is never held and holds nothing, so that
// one user's 429 never costs another user's inline answer.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace TelegramAPI {

class RateHolds {
 public:
  using Clock = std::chrono::steady_clock;
  // Whether calls of `method` are held by a 429 at all.
  static bool holdable(const std::string& method);
  // A call of `method` with parameters `post` (a JSON object's text) was refused with retry_after:
  // the calls of that method into the post's chat (its "chat_id"; every call of the method when it
  // names none) wait that long.
  void refused(const std::string& method, const std::string& post, std::chrono::seconds retryAfter);
  // When a call of `method` with `post` may be sent: a time past unless a hold names it.
  Clock::time_point until(const std::string& method, const std::string& post);

 private:
  // By method, then by the chat_id's JSON text ("" for none); a hold that has ended goes when it is met.
  std::map<std::string, std::map<std::string, Clock::time_point>> held;
};

}  // namespace TelegramAPI
