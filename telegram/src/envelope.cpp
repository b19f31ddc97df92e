#include "envelope.h"

#include <algorithm>
#include <optional>

#include "Log.h"
#include "utf8.h"

namespace TelegramAPI {

namespace {

Failure::Transport transportOf(CURLcode res) {
  switch (res) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
      return Failure::Transport::UNREACHABLE;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
      return Failure::Transport::CERTIFICATE;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::Transport::TIMED_OUT;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_PARTIAL_FILE:
      return Failure::Transport::CONNECTION_LOST;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return Failure::Transport::MISCONFIGURED;
    default:
      return Failure::Transport::OTHER;
  }
}

// The status of a proxy that refuses its user and password (407, or 401 from some, tinyproxy among
// them), 0 for any other. An answer to CONNECT is the proxy's own, which libcurl reports only as a
// failed receive; a forwarded request's answer is the proxy's when it is 407, which only a proxy sends.
long proxyRefusal(CURL* handle, CURLcode res) {
  long code = 0;
  if (res == CURLE_OK) {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code == 407 ? code : 0;
  }
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &code);
  return code == 407 || code == 401 ? code : 0;
}

// A failure at the proxy, or nothing: it could not be reached, or could not reach the service
// (SOCKS said so, or an HTTP proxy answered CONNECT with a 5xx of its own).
std::optional<std::string> atTheProxy(CURL* handle, CURLcode res, std::string_view proxy) {
  if (proxy.empty()) return std::nullopt;
  const std::string named = "the proxy " + std::string(proxy);
  switch (res) {
    case CURLE_COULDNT_CONNECT:
      return named + " can't be reached (" + curl_easy_strerror(res) + ")";
    // libcurl says "host" for a SOCKS proxy's name; a service's name it looks up for SOCKS fails as
    // CURLE_PROXY, and one behind an HTTP proxy is the proxy's to look up.
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return named + " can't be reached (" + curl_easy_strerror(CURLE_COULDNT_RESOLVE_PROXY) + ")";
    case CURLE_PROXY:
      return named + " can't reach the Bot API (" + curl_easy_strerror(res) + ")";
    default:
      break;
  }
  long connectCode = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (res != CURLE_OK && connectCode >= 500) return named + " can't reach the Bot API (HTTP " + std::to_string(connectCode) + ")";
  return std::nullopt;
}

// What an ended transfer left in `failure`: true when a whole answer came, to be unwrapped.
bool received(CURL* handle, CURLcode res, const AnswerBody& answer, const CallSite& site, Failure& failure) {
  failure = Failure{};
  if (res == CURLE_ABORTED_BY_CALLBACK) {
    failure.kind = Failure::INTERRUPTED;
    return false;
  }
  if (const long refusal = proxyRefusal(handle, res)) {
    failure.kind = Failure::TRANSPORT;
    failure.transport = Failure::Transport::PROXY_REFUSED;
    failure.description = "the proxy refused the user name and password (HTTP " + std::to_string(refusal) + ")";
    if (site.warn) site.warn->warn(site.url, failure, failure.description);
    return false;
  }
  if (res != CURLE_OK) {
    failure.kind = Failure::TRANSPORT;
    failure.transport = answer.tooLarge ? Failure::Transport::TOO_LARGE : transportOf(res);
    failure.description =
        answer.tooLarge ? "answer larger than " + std::to_string(answer.limit >> 20) + " MiB" : curl_easy_strerror(res);
    long requestBytes = 0;
    curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &requestBytes);
    // A TLS handshake that fails, or a certificate not trusted, is something else at the old address.
    failure.noConnection = res == CURLE_COULDNT_CONNECT || res == CURLE_COULDNT_RESOLVE_HOST ||
                           res == CURLE_COULDNT_RESOLVE_PROXY || res == CURLE_SSL_CONNECT_ERROR ||
                           res == CURLE_PEER_FAILED_VERIFICATION || res == CURLE_SSL_ISSUER_ERROR ||
                           (res == CURLE_OPERATION_TIMEDOUT && requestBytes == 0);
    if (!answer.tooLarge)
      if (std::optional<std::string> proxyFailed = atTheProxy(handle, res, site.proxy)) {
        failure.transport = Failure::Transport::UNREACHABLE;
        failure.description = std::move(*proxyFailed);
        failure.noConnection = true;
      }
    if (site.warn) site.warn->warn(site.url, failure, failure.description);
    return false;
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &failure.httpStatus);
  failure.kind = Failure::MALFORMED;
  return true;
}

// A service's description is a line for a log and a status: one of 300 KB once made every later
// notification too large to send. Cut at a character's start.
std::string bounded(const std::string& text) {
  if (text.size() <= MAX_DESCRIPTION_BYTES) return text;
  size_t end = MAX_DESCRIPTION_BYTES;
  while (end > 0 && utf8::isContinuation(text[end])) --end;
  return text.substr(0, end) + "...";
}

// The answer envelope: {"ok":true,"result":...} or {"ok":false,"error_code":N,"description":"..."}.
// The JSON library's errors leave it for a body that is not the envelope.
bool unwrap(const std::string& body, json& result, Failure& failure) {
  json parsed = parseJson(body);
  if (parsed.value("ok", json()).get<bool>()) {
    const auto member = parsed.find("result");
    result = member != parsed.end() ? std::move(*member) : json();
    const long status = failure.httpStatus;
    failure = Failure{};
    failure.httpStatus = status;  // for a caller that finds the result unusable
    return true;
  }
  failure.kind = Failure::REFUSED;
  if (const auto code = parsed.find("error_code"); code != parsed.end() && code->is_number_integer())
    failure.errorCode = code->get<int64_t>();
  if (const auto text = parsed.find("description"); text != parsed.end() && text->is_string())
    failure.description = bounded(text->get_ref<const std::string&>());
  if (const auto params = parsed.find("parameters"); params != parsed.end() && params->is_object()) {
    // Outside numbers: a pause of years, or one that overflows, would make the bot deaf for good.
    if (const auto retry = params->find("retry_after"); retry != params->end() && retry->is_number())
      failure.retryAfter = static_cast<int64_t>(std::clamp(retry->get<double>(), 1.0, 3600.0));
  }
  return false;
}

}  // namespace

Outcome outcomeOf(CURL* handle, CURLcode res, const AnswerBody& answer, const CallSite& site) {
  Outcome outcome;
  if (!received(handle, res, answer, site, outcome.failure)) return outcome;
  try {
    outcome.ok = unwrap(answer.text, outcome.result, outcome.failure);
  } catch (const json::exception& error) {
    outcome.failure.kind = Failure::MALFORMED;
    outcome.failure.description = NOT_THE_BOT_API + " (" + describeJsonError(error) + ")";
    if (site.warn && site.warnMalformed)
      site.warn->warn(site.url, outcome.failure, outcome.failure.describe());
  }
  return outcome;
}

void resultUnusable(Outcome& outcome, const std::string& method, const std::string& why) {
  outcome.ok = false;
  outcome.result = nullptr;
  outcome.failure.kind = Failure::MALFORMED;
  outcome.failure.description = why;
  Log::warn << "Telegram API request failed: " << method << " " << outcome.failure.describe();
}

}  // namespace TelegramAPI
