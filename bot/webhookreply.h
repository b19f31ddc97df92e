#pragma once

#include <optional>
#include <string>

#include "telegram/failure.h"
#include "telegram/manager.h"

// The call a delivery's HTTP reply carries instead of a request of its own: the service executes it
// and reports nothing back.
struct ReplyCall {
  std::string post;  // the call's parameters, as the client was given them
  std::string body;  // the same with "method": the reply's JSON body
  TelegramAPI::Completion done;
};

// While it exists, the first asynchronous call of `method` the client is asked for is taken instead of
// sent: for the update being handled, whose delivery is still waiting for its reply. Calls of other
// methods, and a second one, go out as usual.
class ReplyCapture {
 public:
  ReplyCapture(TelegramAPI::Manager& manager, std::string method);
  ~ReplyCapture();
  ReplyCapture(const ReplyCapture&) = delete;
  ReplyCapture& operator=(const ReplyCapture&) = delete;
  // What was taken, once.
  std::optional<ReplyCall> take();

 private:
  TelegramAPI::Manager& manager;
  const std::string method;
  std::optional<ReplyCall> taken;
};

// How a call carried by a reply ended, as far as the bot can know: sent whole, or its connection lost.
TelegramAPI::Outcome replyOutcome(bool sent);
