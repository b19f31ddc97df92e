/*
 * Turns the telegram.webhook object of the configuration into a WebhookConfig, or nothing when the
 * key is absent. readWebhook() hands the same object to one reader per setting, and each checks
 * its value before storing it. The first fault throws a ConfigError naming the key, so a returned
 * configuration has passed them all. Messages quote the wrong value, except for the secret, whose
 * message gives only the rule.
 */
#include "webhookconfig.h"

#include <arpa/inet.h>
#include <sys/random.h>
#include <sys/un.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "Log.h"
#include "config.h"
#include "jsonexcerpt.h"
#include "shownaddress.h"

namespace {

// Serves both to check a given secret and to make one. It has exactly 64 characters, which the
// modulo in readSecret() relies on.
constexpr const char* SECRET_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr size_t MADE_SECRET_LENGTH = 43;  // 258 random bits

// Never returns, so the code after a call may take the checked condition as met.
[[noreturn]] void bad(const std::string& key, const std::string& what) {
  throw ConfigError("config.json: telegram.webhook." + key + " " + what);
}

std::string stringAt(const nlohmann::json& webhook, const char* key) {
  const auto value = webhook.find(key);
  // Absent and empty look the same to the caller; one that must tell them apart asks contains()
  // first, as readListen() and readSecret() do.
  if (value == webhook.end()) return {};
  if (!value->is_string()) bad(key, "must be a string, not " + jsonExcerpt(*value));
  return value->get<std::string>();
}

std::optional<int64_t> wholeNumber(std::string_view text) {
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Digits followed by anything else are refused, so "443x" is no number. A minus sign is
  // accepted, which leaves the range to the caller.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// The service posts only over TLS, and only to these ports.
// The url may hold the token (a secret path) and a password: a message shows it redacted.
void readUrl(const nlohmann::json& webhook, const std::string& token, WebhookConfig& config) {
  config.url = stringAt(webhook, "url");
  config.shownUrl = Log::printable(shownAddress(config.url, token), 1000);
  const std::string given = stringExcerpt(shownAddress(config.url, token));
  const std::string shape = "must be the https:// address the service posts to, such as https://bot.example.com/quorvel";
  if (config.url.empty()) bad("url", shape);
  const std::string scheme = "https://";
  std::string lowered = config.url.substr(0, scheme.size());
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lowered != scheme) bad("url", shape + ", not " + given);
  const size_t pathAt = config.url.find_first_of("/?#", scheme.size());
  std::string authority = config.url.substr(scheme.size(), pathAt - scheme.size());
  // A user name and password are the front's (basic auth), passed on by the service as given.
  if (const size_t userinfo = authority.rfind('@'); userinfo != std::string::npos) authority.erase(0, userinfo + 1);
  const size_t colon = authority.rfind(':');
  // A colon with a ']' after it lies inside an IPv6 address and starts no port: "[::1]" names
  // none, "[::1]:8443" names 8443. A colon with nothing after it is refused, since an empty text
  // is no number.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    const auto port = wholeNumber(std::string_view(authority).substr(colon + 1));
    if (!port || (*port != 443 && *port != 80 && *port != 88 && *port != 8443))
      bad("url", "may name only port 443, 80, 88 or 8443, which the service posts to, not " + given);
    authority.resize(colon);
  }
  if (authority.empty()) bad("url", shape + ", not " + given);
  // The path that requests are matched against has no query or fragment: "/x?y=1" gives "/x". An
  // address with no path, or with a query right after the host, gives "/".
  config.path = pathAt == std::string::npos || config.url[pathAt] != '/'
                    ? "/"
                    : config.url.substr(pathAt, config.url.find_first_of("?#", pathAt) - pathAt);
}

void readListen(const nlohmann::json& webhook, WebhookConfig& config) {
  // Only a missing key selects systemd's socket; an empty string goes on and is refused for having
  // no colon.
  if (!webhook.contains("listen")) {
    config.listen = WebhookConfig::Listen::SYSTEMD;
    return;
  }
  const std::string listen = stringAt(webhook, "listen");
  const std::string shape = "must be host:port (such as 127.0.0.1:8081 or [::1]:8081) or unix:PATH";
  if (listen.rfind("unix:", 0) == 0) {
    config.listen = WebhookConfig::Listen::UNIX;
    config.unixPath = listen.substr(5);
    // One byte of sun_path is kept for the terminating zero, hence >= and the "- 1" in the
    // message.
    if (config.unixPath.empty() || config.unixPath.size() >= sizeof(sockaddr_un::sun_path))
      bad("listen", "needs a socket path of 1 to " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) +
                        " bytes after unix:, not " + stringExcerpt(listen));
    return;
  }
  config.listen = WebhookConfig::Listen::TCP;
  // The last colon splits off the port, so "[::1]:8081" gives "[::1]" and 8081. An IPv6 address
  // without brackets is then tried as IPv4 and refused.
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos) bad("listen", shape + ", not " + stringExcerpt(listen));
  std::string host = listen.substr(0, colon);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  in6_addr address{};
  // inet_pton takes numeric addresses only, so no name is ever looked up here. The in6_addr is
  // large enough for either family, and its content is not used.
  const bool numeric = bracketed ? inet_pton(AF_INET6, host.c_str(), &address) == 1
                                 : inet_pton(AF_INET, host.c_str(), &address) == 1;
  if (!numeric) bad("listen", shape + " with a numeric address, not " + stringExcerpt(listen));
  const auto port = wholeNumber(std::string_view(listen).substr(colon + 1));
  if (!port || *port < 1 || *port > 65535)
    bad("listen", shape + " with a port from 1 to 65535, not " + stringExcerpt(listen));
  // Stored without brackets, so whoever prints the address must add them again. The range check
  // above makes the cast to 16 bits lossless.
  config.host = host;
  config.port = static_cast<uint16_t>(*port);
}

// A secret the replicas share is given; without one each start makes its own.
void readSecret(const nlohmann::json& webhook, WebhookConfig& config) {
  if (webhook.contains("secret")) {
    config.secret = stringAt(webhook, "secret");
    // The length and characters match what the Bot API accepts as a secret_token. An empty secret
    // is refused rather than replaced by a random one.
    const bool valid = !config.secret.empty() && config.secret.size() <= 256 &&
                       config.secret.find_first_not_of(SECRET_ALPHABET) == std::string::npos;
    if (!valid) bad("secret", "must be 1 to 256 of A-Z, a-z, 0-9, _ and -");
    config.secretGiven = true;
    return;
  }
  unsigned char random[MADE_SECRET_LENGTH];
  // A short read counts as failure too, or part of the secret would come from uninitialised bytes.
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    throw ConfigError("config.json: telegram.webhook has no secret and no random one could be made");
  // 256 is four times 64, so each character stands for exactly four byte values and none is
  // favoured: byte 200 gives index 8, "I". Each character carries 6 bits, and 43 of them make 258.
  for (unsigned char byte : random) config.secret += SECRET_ALPHABET[byte % 64];
}

void readMaxConnections(const nlohmann::json& webhook, WebhookConfig& config) {
  const auto value = webhook.find("max_connections");
  if (value == webhook.end()) return;
  // The type is tested first because get() throws on a string, and 40.0 is refused as a float. An
  // unsigned value too large for int64_t turns negative and fails the lower bound.
  const bool inRange = (value->is_number_unsigned() || value->is_number_integer()) && value->get<int64_t>() >= 1 &&
                       value->get<int64_t>() <= 100;
  if (!inRange) bad("max_connections", "must be a whole number from 1 to 100, not " + jsonExcerpt(*value));
  config.maxConnections = value->get<int>();
}

void readReplyInResponse(const nlohmann::json& webhook, WebhookConfig& config) {
  const auto value = webhook.find("reply_in_response");
  if (value == webhook.end()) return;
  // Numbers and strings such as 1 or "true" are not converted; an absent key keeps the default.
  if (!value->is_boolean()) bad("reply_in_response", "must be true or false, not " + jsonExcerpt(*value));
  config.replyInResponse = value->get<bool>();
}

}  // namespace

std::optional<WebhookConfig> readWebhook(const nlohmann::json& telegram) {
  const auto webhook = telegram.find("webhook");
  // Only an absent key means no webhook: a null or a string is present and ends in the error
  // below.
  if (webhook == telegram.end()) return std::nullopt;
  if (!webhook->is_object())
    throw ConfigError("config.json: telegram.webhook must be an object, such as {\"url\": \"https://...\"}");
  WebhookConfig config;
  const auto apikey = telegram.find("apikey");
  // The token is passed only so that messages can hide it in the url. An apikey of another type is
  // not reported here and counts as no token.
  readUrl(*webhook, apikey != telegram.end() && apikey->is_string() ? apikey->get<std::string>() : "", config);
  readListen(*webhook, config);
  readSecret(*webhook, config);
  readMaxConnections(*webhook, config);
  readReplyInResponse(*webhook, config);
  return config;
}
