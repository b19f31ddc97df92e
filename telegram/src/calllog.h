// The log lines of a call: the DEBUG line of every call as it is handed over, and the WARN line of
// one that failed.
#pragma once

#include <string>
#include <string_view>

#include "logfold.h"
#include "telegram/failure.h"

namespace TelegramAPI {

// "request called: ", the method path, one blank (an empty body too), then the body's first 45
// bytes and "..." when there is more.
void logCall(const std::string& method, const std::string& post);

// "Telegram API request failed: ", the method path and what went wrong. A service that fails every
// call must not fill the log: the first failure of a kind (method and kind of failure, never the
// description's bytes) is told at once, the same again within a minute is counted, and the count
// goes with the next line of the kind, or at the end: when the calls are finished, or this destroyed.
class FailedCalls {
 public:
  FailedCalls() = default;
  FailedCalls(const FailedCalls&) = delete;
  FailedCalls& operator=(const FailedCalls&) = delete;
  ~FailedCalls() { tellUntold(); }

  // `what` is the failure as it is told: failure.describe() or its transport's description.
  void warn(std::string_view path, const Failure& failure, const std::string& what);
  // A line for each kind with failures counted and not told, the latest of them with the count.
  void tellUntold();

 private:
  LogFold fold;
};

}  // namespace TelegramAPI
