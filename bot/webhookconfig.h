#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// telegram.webhook: updates pushed by the service to `url`, through a front that passes them on to the
// address the bot listens on.
struct WebhookConfig {
  std::string url;   // https://host[:port]/path, as given to setWebhook
  std::string path;  // the url's path: the only one deliveries are taken on
  enum class Listen { TCP, UNIX, SYSTEMD };
  Listen listen = Listen::SYSTEMD;  // SYSTEMD: no "listen", the socket comes from the service manager
  std::string host;                 // TCP: a numeric IPv4 or IPv6 address
  uint16_t port = 0;                // TCP
  std::string unixPath;             // UNIX
  std::string secret;               // the given secret token, or one made for this start
  bool secretGiven = false;
  int maxConnections = 40;
  bool replyInResponse = true;  // inline answers go back in the delivery's HTTP reply
};

// Reads telegram.webhook; nothing when it is absent. Throws ConfigError for a value that can't be used.
std::optional<WebhookConfig> readWebhook(const nlohmann::json& telegram);
