// How a call to the Bot API ended, and why it failed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "json.h"

namespace TelegramAPI {

// Why the last call that did not succeed failed; kind NONE after a call that succeeded.
struct Failure {
  enum Kind { NONE, TRANSPORT, REFUSED, MALFORMED, INTERRUPTED };
  Kind kind = NONE;
  long httpStatus = 0;      // 0 when no answer arrived
  int64_t errorCode = 0;    // the answer's "error_code", 0 when none
  std::string description;  // the answer's "description", or the transport's error text
  int64_t retryAfter = 0;   // "parameters"."retry_after" (1 s to 1 hour) of a rate-limit answer, else 0
  // TRANSPORT: what went wrong, in the library's own terms.
  // PROXY_REFUSED: the proxy refused its user and password, to CONNECT or to a forwarded request.
  // MISCONFIGURED: the request can't be made as configured: an address libcurl refuses (a line
  // break or a blank in the token, a scheme it doesn't know), or a body that can't be written (a
  // parameter's text that is not UTF-8, a file to upload that can't be read).
  enum class Transport {
    NONE,
    UNREACHABLE,
    CERTIFICATE,
    TIMED_OUT,
    CONNECTION_LOST,
    TOO_LARGE,
    PROXY_REFUSED,
    MISCONFIGURED,
    OTHER
  };
  Transport transport = Transport::NONE;
  // TRANSPORT: no connection could be made (refused, unreachable, timed out, no TLS handshake or an
  // untrusted certificate: something else answers there)
  bool noConnection = false;

  // Whether the same call may succeed later by itself: no answer, a 5xx or a rate limit, but not a
  // certificate that isn't trusted, a proxy that refuses its credentials, a configuration that
  // can't make the request, or a refusal.
  bool mayPass() const;
  // One line for a log, e.g. the Bot API answered 429 "Too Many Requests: retry after 5", or
  // abandoned at the stop, before an answer came.
  std::string describe() const;
};

// What a call ended with.
struct Outcome {
  bool ok = false;  // the service answered with "ok" true
  json result;      // the answer's "result"; null when there was none
  Failure failure;  // why it failed; kind NONE when ok, INTERRUPTED when it was abandoned
};
using Completion = std::function<void(const Outcome&)>;

}  // namespace TelegramAPI
