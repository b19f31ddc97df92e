/*
 * Builds the two descriptions of the webhook that a check prints: one from the configuration
 * alone, the other from a getWebhookInfo call. Both pass the address through the caller's `shown`
 * before it enters the text. They only return strings, so printing is left to the caller.
 */
#include "webhookcheck.h"

#include <ctime>

#include "Log.h"

namespace {

std::string listenOf(const WebhookConfig& config) {
  switch (config.listen) {
    case WebhookConfig::Listen::TCP:
      // A colon in the host means an IPv6 address, which needs its brackets back to keep the port
      // apart: "::1" and 8081 become "[::1]:8081".
      return config.host.find(':') == std::string::npos ? config.host + ":" + std::to_string(config.port)
                                                         : "[" + config.host + "]:" + std::to_string(config.port);
    case WebhookConfig::Listen::UNIX:
      return "unix:" + config.unixPath;
    case WebhookConfig::Listen::SYSTEMD:
      break;
  }
  return "the socket systemd passes (quorvel.socket)";
}

std::string localTime(int64_t unixTime) {
  const std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm parts{};
  char text[32];
  // A time that can't be broken down or doesn't fit the buffer is shown as the plain number
  // instead of failing the report.
  if (!localtime_r(&t, &parts) || std::strftime(text, sizeof text, "%F %T", &parts) == 0) return std::to_string(unixTime);
  return text;
}

}  // namespace

std::string shownWebhookSetting(const WebhookConfig& config, const ShownAddress& shown) {
  // Tells only where the secret comes from, never its value.
  return shown(config.url) + ", listening on " + listenOf(config) + ", " +
         (config.secretGiven ? "its secret given (not shown)" : "a random secret made at each start") +
         ", max_connections " + std::to_string(config.maxConnections) + ", inline answers " +
         (config.replyInResponse ? "in the delivery's reply" : "as calls of their own");
}

std::string shownWebhookAtService(TelegramAPI::Manager& manager, const ShownAddress& shown) {
  const TelegramAPI::Outcome info = manager.call("getWebhookInfo");
  if (!info.ok || !info.result.is_object())
    return "unknown, getWebhookInfo failed: " + Log::printable(info.failure.describe(), 300);
  const TelegramAPI::json& r = info.result;
  // Each field is tested for presence and type before it is read, since get() throws on a
  // mismatch; a missing url reads as none set and a missing count as 0. A bare answer thus gives
  // "none set, 0 updates waiting".
  const std::string url = r.contains("url") && r["url"].is_string() ? r["url"].get<std::string>() : "";
  const int64_t pending = r.contains("pending_update_count") && r["pending_update_count"].is_number_integer()
                              ? r["pending_update_count"].get<int64_t>()
                              : 0;
  std::string text = url.empty() ? "none set" : shown(url) + " is set";
  text += ", " + std::to_string(pending) + " update" + (pending == 1 ? "" : "s") + " waiting";
  if (r.contains("last_error_message") && r["last_error_message"].is_string()) {
    const int64_t at = r.contains("last_error_date") && r["last_error_date"].is_number_integer()
                           ? r["last_error_date"].get<int64_t>()
                           : 0;
    // The error text comes from outside, so it is made printable and limited before it reaches the
    // terminal.
    text += "; the service's last error delivering (" + localTime(at) +
            "): " + Log::printable(r["last_error_message"].get<std::string>(), 300);
  }
  return text;
}
