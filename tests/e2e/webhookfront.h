// nginx from the distribution as a webhook's front: it takes the service's deliveries over plain HTTP
// (in a real set-up TLS ends there) and passes them on to one or more bots, as an upstream group.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "serverprocess.h"

class WebhookFront {
 public:
  // `upstreams`: each bot's address as nginx names it, "127.0.0.1:8081" or "unix:/path". Returns once
  // nginx accepts connections; throws when it doesn't.
  WebhookFront(const std::string& path, const std::vector<std::string>& upstreams);
  ~WebhookFront();
  WebhookFront(const WebhookFront&) = delete;
  WebhookFront& operator=(const WebhookFront&) = delete;

  std::string target() const;  // http://127.0.0.1:<port>, what the emulator posts to
  // One line per request nginx answered: its status, then the upstream that answered it ("-" when none).
  std::vector<std::string> accessLog() const;

 private:
  std::filesystem::path dir;
  std::unique_ptr<ServerProcess> server;
};
