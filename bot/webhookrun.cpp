#include "webhookrun.h"

#include <algorithm>

#include "Log.h"
#include "telegram/runloop.h"
#include "webhook.h"

namespace {

// How often the server's deadlines are enforced and a stop's drain looked at, at the least: the drain
// (Webhook::DRAIN_LIMIT) and a tick, then the answers in flight (a second), stay within two seconds.
constexpr std::chrono::milliseconds TICK{250};

}  // namespace

int runWebhook(TelegramAPI::Manager& manager, const WebhookConfig& config, int listener,
               const volatile std::sig_atomic_t& running, ServiceNotifier* notifier) {
  int status = 1;
  try {
    TelegramAPI::RunLoop loop(manager);
    loop.setPolling(false);
    Webhook webhook(
        manager, config, listener,
        [&loop](int fd, short events, std::function<void(short)> ready) { loop.watch(fd, events, std::move(ready)); },
        [&loop](int fd) { loop.unwatch(fd); });
    if (!webhook.registerAtService(status)) return status;
    if (notifier) {
      notifier->takesDeliveries();
      webhook.tellOf([notifier] { notifier->delivered(); }, [notifier] { notifier->requestRefused(); });
      notifier->ready();
    }
    loop.setHeartbeat(notifier ? std::min(TICK, notifier->pingPeriod()) : TICK, [&] {
      if (notifier) notifier->looping();
      webhook.tick();
    });
    // Requests the front has passed on already are answered first: the stop waits for them a while.
    loop.stopWhen([&] { return !running && webhook.drained(); });
    loop.setStopObserver([notifier] {
      if (notifier) notifier->stopping();
    });
    loop.run();
    status = RunLoop::EXIT_STOPPED;
  } catch (const std::exception& e) {
    Log::error << "the run ended on an error: " << e.what();
  }
  return status;
}
