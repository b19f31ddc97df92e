#pragma once

#include <functional>
#include <string>

#include "telegram/manager.h"
#include "webhookconfig.h"

// What `quorvel --check` shows of telegram.webhook: the setting, without its secret.
std::string shownWebhookSetting(const WebhookConfig& config);
// The webhook as the service has it (getWebhookInfo): its address, the updates waiting and the last
// error the service had delivering them. `shown` makes an address fit to print (the token out of it).
std::string shownWebhookAtService(TelegramAPI::Manager& manager, const std::function<std::string(const std::string&)>& shown);
