#include "webhook.h"

#include <algorithm>
#include <string>

#include "Log.h"
#include "runloop.h"
#include "webhookreply.h"

namespace {

// The parameters of setWebhook, the url and the secret last: a request's DEBUG line shows the body's
// first 45 bytes, and the url may hold the token and a password. The updates waiting are kept for
// whichever replica is up.
std::string setWebhookBody(const WebhookConfig& config, const TelegramAPI::json& kinds) {
  std::string body = "{\"drop_pending_updates\":false,\"max_connections\":" + std::to_string(config.maxConnections);
  if (kinds.is_array() && !kinds.empty()) body += ",\"allowed_updates\":" + kinds.dump();
  return body + ",\"url\":" + TelegramAPI::json(config.url).dump() +
         ",\"secret_token\":" + TelegramAPI::json(config.secret).dump() + "}";
}

// What the parser found wrong (a lone surrogate escape, a byte that is no UTF-8, the text cut short or
// nested too deep) and where: its message without the excerpt of the text it ends with, since a user's
// words stay out of the log.
std::string faultOf(const TelegramAPI::json::parse_error& e) {
  std::string what = e.what();
  what = what.substr(0, what.find("; last read"));
  const size_t tag = what.find("] ");  // the library's "[json.exception.parse_error.101] "
  return tag == std::string::npos ? what : what.substr(tag + 2);
}

}  // namespace

Webhook::Webhook(TelegramAPI::Manager& manager, const WebhookConfig& config, int listener, Watch watch,
                 Unwatch unwatch, WebhookServer::Limits limits)
    : manager(manager), config(config), watch(std::move(watch)), unwatch(std::move(unwatch)) {
  server = std::make_unique<WebhookServer>(
      listener, config.path, config.secret, static_cast<size_t>(config.maxConnections),
      [this](const std::string& body) { return deliver(body); }, limits);
  // Registers the first descriptors; without it no event would reach the server before a tick().
  follow();
}

Webhook::~Webhook() {
  // The loop's handlers hold `this`, so they have to be gone before the object is. This body runs
  // while the server still exists.
  for (const pollfd& p : watched) unwatch(p.fd);
}

bool Webhook::registerAtService(int& status) {
  const TelegramAPI::Outcome set = manager.call("setWebhook", setWebhookBody(config, manager.allowedUpdates()));
  if (set.ok) {
    Log::info << "webhook set: the service posts the updates to " << config.shownUrl;
    return true;
  }
  Log::fatal << "can't set the webhook (setWebhook: " << set.failure.describe() << ")"
             << (set.failure.mayPass() ? "; trying again later may succeed" : "; check telegram.webhook.url");
  status = set.failure.mayPass() ? RunLoop::EXIT_TRY_AGAIN : 1;
  return false;
}

void Webhook::tick() {
  server->serve({});
  follow();
}

bool Webhook::drained() {
  const auto now = std::chrono::steady_clock::now();
  if (!stopped) {
    // Set by the first call only, so repeated calls don't extend the limit: 500 ms later the
    // answer is true even with connections open.
    stopped = now;
    server->stopAccepting();
    follow();
  }
  return server->connections() == 0 || now - *stopped >= DRAIN_LIMIT;
}

void Webhook::follow() {
  const std::vector<pollfd> wanted = server->descriptors();
  // A descriptor whose events changed, say from POLLIN to POLLOUT, counts as a different one and
  // is registered anew. As unwatch() knows only the descriptor, the old entries must go before the
  // new ones are added; the other order would remove the new registration.
  auto same = [](const pollfd& a, const pollfd& b) { return a.fd == b.fd && a.events == b.events; };
  for (const pollfd& p : watched)
    if (std::none_of(wanted.begin(), wanted.end(), [&](const pollfd& w) { return same(w, p); })) unwatch(p.fd);
  for (const pollfd& p : wanted) {
    if (std::any_of(watched.begin(), watched.end(), [&](const pollfd& w) { return same(w, p); })) continue;
    // `p` is captured by value because `watched` is replaced below. follow() can unregister this
    // very handler, so nothing captured should be used after it.
    watch(p.fd, p.events, [this, p](short revents) {
      server->serve({{p.fd, p.events, revents}});
      follow();
    });
  }
  watched = wanted;
}

WebhookServer::Answer Webhook::deliver(const std::string& body) {
  // The server has nothing to wait for while the update is handled: the loop leaves its descriptors be
  // until it has returned, instead of finding them ready again and again.
  follow();
  TelegramAPI::json update;
  try {
    update = TelegramAPI::parseJson(body);
  } catch (const TelegramAPI::json::parse_error& e) {
    Log::warn << "a webhook delivery is not valid JSON (" << body.size() << " bytes, " << faultOf(e)
              << "); answered 400";
    return {400, "", {}};
  }
  if (!update.is_object()) {
    Log::warn << "a webhook delivery is not a JSON object (" << body.size() << " bytes); answered 400";
    return {400, "", {}};
  }
  std::optional<ReplyCall> call;
  bool handled;
  if (config.replyInResponse) {
    ReplyCapture capture(manager, "answerInlineQuery");
    handled = manager.handleUpdate(update);
    call = capture.take();
  } else {
    handled = manager.handleUpdate(update);
  }
  if (!handled) {
    // The service delivers it again; an answer it made all the same goes out on its own.
    if (call) manager.requestAsync("answerInlineQuery", call->post, std::move(call->done));
    return {500, "", {}};
  }
  if (!call) return {200, "", {}};
  return {200, std::move(call->body), [done = std::move(call->done)](bool sent) {
            if (done) done(replyOutcome(sent));
          }};
}
