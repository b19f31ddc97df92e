#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "telegram/manager.h"
#include "webhookconfig.h"
#include "webhookserver.h"

// The bot in webhook mode: the service posts each update to telegram.webhook.url, the front passes it
// on to the listening socket, and the update goes through the client's routing entry. An inline answer
// goes back in the delivery's HTTP reply unless reply_in_response is false.
//
// It runs inside the caller's loop: `watch` and `unwatch` register its descriptors with that loop (the
// library's run loop), and tick() enforces the server's deadlines between their events.
class Webhook {
 public:
  using Watch = std::function<void(int fd, short events, std::function<void(short revents)> ready)>;
  using Unwatch = std::function<void(int fd)>;
  // How long requests already begun may take after a stop, within the stop's bound.
  static constexpr std::chrono::milliseconds DRAIN_LIMIT{500};

  // Takes `listener`, from openListener.
  Webhook(TelegramAPI::Manager& manager, const WebhookConfig& config, int listener, Watch watch, Unwatch unwatch,
          WebhookServer::Limits limits = {});
  ~Webhook();
  Webhook(const Webhook&) = delete;
  Webhook& operator=(const Webhook&) = delete;

  // setWebhook with the url, the secret, the kinds the registered handlers need and max_connections:
  // the same call from every replica, so that a second one changes nothing. False after the FATAL line,
  // with `status` what the start exits with (75 when trying again may succeed, else 1).
  bool registerAtService(int& status);
  void tick();
  // Told of each delivery handed over, and of each request refused before that.
  void tellOf(std::function<void()> delivered, std::function<void()> refused);
  // A stop: nothing more is taken; true once what had begun is answered, or DRAIN_LIMIT after the first
  // call. Asked again and again by the loop until true.
  bool drained();

 private:
  void follow();  // the loop watches what the server waits for
  WebhookServer::Answer deliver(const std::string& body);

  TelegramAPI::Manager& manager;
  const WebhookConfig config;
  const Watch watch;
  const Unwatch unwatch;
  std::function<void()> deliveryTold;
  std::unique_ptr<WebhookServer> server;
  std::vector<pollfd> watched;
  std::optional<std::chrono::steady_clock::time_point> stopped;
};
