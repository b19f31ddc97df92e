// The webhook methods. While a webhook is set, updates wait in the queue (its pending_update_count) until
// they are delivered (webhookdelivery.cpp), and getUpdates is refused, as the service refuses it.
#include <algorithm>

#include "impl.h"

namespace emulator {

using detail::Answer;
using detail::badRequest;
using detail::find;
using detail::Params;

namespace {

// An absent parameter counts as false, and so does every spelling but exactly "true" or "1".
bool truthy(const Params& p, const std::string& key) {
  const std::string* v = find(p, key);
  return v && (*v == "true" || *v == "1");
}

// nullopt when the service takes this address for a webhook, else the refusal.
std::optional<Answer> checkUrl(const std::string& url) {
  const std::string scheme = "https://";
  // A url shorter than eight characters fails here too, so the substr below starts within the
  // string.
  if (detail::lower(url.substr(0, scheme.size())) != scheme)
    return badRequest("bad webhook: An HTTPS URL must be provided for webhook");
  std::string authority = url.substr(scheme.size(), url.find_first_of("/?#", scheme.size()) - scheme.size());
  authority = authority.substr(authority.rfind('@') + 1);  // npos + 1 is 0: no user part
  size_t colon = authority.rfind(':');
  // A "]" after the last colon puts that colon inside an IPv6 literal: "[::1]" has no port,
  // "[::1]:443" has one.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    auto port = detail::toInt(std::string_view(authority).substr(colon + 1));
    if (!port || (*port != 80 && *port != 88 && *port != 443 && *port != 8443))
      return badRequest("bad webhook: Webhook can be set up only on ports 80, 88, 443 or 8443");
    authority.resize(colon);
  }
  if (authority.empty() || authority == "[]")
    return badRequest("bad webhook: Failed to resolve host: Name or service not known");
  return std::nullopt;
}

// 1-256 of A-Z, a-z, 0-9, "_" and "-": it travels in a header.
bool validSecret(const std::string& secret) {
  return !secret.empty() && secret.size() <= 256 && std::all_of(secret.begin(), secret.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

Answer BotApi::Impl::setWebhook(const Params& p) {
  const std::string* url = find(p, "url");
  // deleteWebhook takes mu itself, so this call has to come before the lock below.
  if (!url || url->empty()) return deleteWebhook(p);
  if (auto refusal = checkUrl(*url)) return *refusal;
  const std::string* secret = find(p, "secret_token");
  if (secret && !secret->empty() && !validSecret(*secret))
    return badRequest("secret token contains unallowed characters");
  // Every refusal is settled before the lock: a refused call leaves the queue, the kinds and the
  // present webhook as they were.
  std::optional<json> kinds;
  if (const std::string* text = find(p, "allowed_updates")) {
    kinds = detail::parseJson(*text);
    if (!kinds || !kinds->is_array()) return badRequest("can't parse allowed updates JSON array");
  }
  std::lock_guard lock(mu);
  // A post already under way holds its own copy of the update, so clearing the queue does not
  // disturb it.
  if (truthy(p, "drop_pending_updates")) pending.clear(), retries.clear();
  // Without allowed_updates the earlier list stays in force.
  if (kinds) allowed = std::move(*kinds);
  // Only the url decides: a new secret or max_connections with the same url is stored, yet the
  // last error is kept.
  bool same = webhook && webhook->url == *url;
  if (!same) lastErrorDate = 0, lastErrorMessage.clear();
  webhook = Webhook{*url, std::clamp<int64_t>(detail::intParam(p, "max_connections", 40), 1, 100),
                    secret ? *secret : ""};
  // This only adds threads. After a drop from 40 connections to 10, slots 10 to 39 stay and idle
  // in deliverFrom.
  startDeliverers();
  updatesCv.notify_all();  // a poll held now is refused; deliverers start
  return detail::ok(true, same ? "Webhook is already set" : "Webhook was set");
}

Answer BotApi::Impl::deleteWebhook(const Params& p) {
  std::lock_guard lock(mu);
  if (truthy(p, "drop_pending_updates")) pending.clear(), retries.clear();
  bool was = webhook.has_value();
  // The last error stays behind, but getWebhookInfo shows it only with a webhook, and the next
  // setWebhook clears it.
  webhook.reset();
  return detail::ok(true, was ? "Webhook was deleted" : "Webhook is already deleted");
}

Answer BotApi::Impl::getWebhookInfo(const Params&) {
  std::lock_guard lock(mu);
  json info{{"url", webhook ? webhook->url : ""},
            {"has_custom_certificate", false},
            {"pending_update_count", pending.size()}};
  if (webhook) {
    info["max_connections"] = webhook->maxConnections;
    if (!allowed.is_null()) info["allowed_updates"] = allowed;
    // Zero means that no delivery has failed since this url was set.
    if (lastErrorDate != 0) {
      info["last_error_date"] = lastErrorDate;
      info["last_error_message"] = lastErrorMessage;
    }
  }
  return detail::ok(info);
}

}  // namespace emulator
