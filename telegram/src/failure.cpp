/*
 * Judges whether a failure may pass by itself and words it for a log line, both by its kind, which
 * decides what the other fields mean.
 */
#include "telegram/failure.h"

namespace TelegramAPI {

bool Failure::mayPass() const {
  switch (kind) {
    case TRANSPORT:
      return transport != Transport::CERTIFICATE && transport != Transport::PROXY_REFUSED &&
             transport != Transport::MISCONFIGURED;
    // Either code is enough: a gateway's 502 page has no error_code and is MALFORMED, yet may pass
    // by its HTTP status, while an unreadable answer with status 200 may not.
    case REFUSED:
    case MALFORMED:
      return httpStatus >= 500 || httpStatus == 429 || errorCode >= 500 || errorCode == 429;
    default:
      return false;
  }
}

std::string Failure::describe() const {
  switch (kind) {
    case TRANSPORT:
      return "no answer from the Bot API: " + description;
    case REFUSED:
      return "the Bot API answered " + std::to_string(errorCode ? errorCode : httpStatus) +
             (description.empty() ? "" : " \"" + description + "\"");
    case INTERRUPTED:
      return std::string("abandoned at the stop, ") +
             (httpStatus ? "its answer (HTTP " + std::to_string(httpStatus) + ") not handled"
                         : "before an answer came");
    default:
      return "HTTP " + std::to_string(httpStatus) + (description.empty() ? "" : ", " + description);
  }
}

}  // namespace TelegramAPI
