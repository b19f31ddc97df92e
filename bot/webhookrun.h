#pragma once

#include <chrono>
#include <csignal>

#include "runloop.h"
#include "servicenotifier.h"
#include "telegram/manager.h"
#include "webhookconfig.h"

// The bot's run in webhook mode, once it is confined and its handlers are registered: sets the webhook,
// says READY, serves the deliveries on `listener` beside the client's own transfers until `running`
// is cleared, then stops taking them and finishes within the stop's bound. The process's exit status;
// nothing thrown leaves it.
int runWebhook(TelegramAPI::Manager& manager, const WebhookConfig& config, int listener,
               const volatile std::sig_atomic_t& running, ServiceNotifier* notifier);
