/*
 * Diverts one client call into the HTTP reply of the delivery being handled, and makes up the
 * outcome to report for it afterwards. The capture hooks into the manager for its own lifetime, so
 * the manager must outlive it.
 */
#include "webhookreply.h"

#include <utility>

ReplyCapture::ReplyCapture(TelegramAPI::Manager& manager, std::string method)
    : manager(manager), method(std::move(method)) {
  manager.setCallDivert([this](const std::string& called, const std::string& post, TelegramAPI::Completion& done) {
    // The parameters are one JSON object's text: "method" goes in front of its first member.
    const size_t open = post.find_first_not_of(" \t\r\n");
    // Returning false leaves `done` untouched for the ordinary send; it is moved from only once
    // the call is taken.
    if (taken || called != this->method || open == std::string::npos || post[open] != '{') return false;
    const size_t first = post.find_first_not_of(" \t\r\n", open + 1);
    const bool empty = first != std::string::npos && post[first] == '}';
    // With method `m`, `{"a":1}` becomes `{"method":"m","a":1}`, while `{}` gets no comma and
    // becomes `{"method":"m"}`.
    taken = ReplyCall{post,
                      "{\"method\":" + TelegramAPI::json(called).dump() + (empty ? "" : ",") + post.substr(open + 1),
                      std::move(done)};
    return true;
  });
}

// The hook holds `this`, so it must be gone before the object is.
ReplyCapture::~ReplyCapture() { manager.setCallDivert({}); }

std::optional<ReplyCall> ReplyCapture::take() { return std::exchange(taken, std::nullopt); }

TelegramAPI::Outcome replyOutcome(bool sent) {
  TelegramAPI::Outcome outcome;
  outcome.ok = sent;
  if (sent) {
    outcome.result = true;
    return outcome;
  }
  outcome.failure.kind = TelegramAPI::Failure::TRANSPORT;
  outcome.failure.transport = TelegramAPI::Failure::Transport::CONNECTION_LOST;
  outcome.failure.description = "the front closed the delivery's connection before its reply was sent";
  return outcome;
}
