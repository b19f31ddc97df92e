#pragma once

#include <functional>
#include <string>

#include "telegram/manager.h"
#include "webhookconfig.h"

// Makes an address fit to print (the token out of it).
using ShownAddress = std::function<std::string(const std::string&)>;

// What `quorvel --check` shows of telegram.webhook: the setting, without its secret.
std::string shownWebhookSetting(const WebhookConfig& config, const ShownAddress& shown);
// The webhook as the service has it (getWebhookInfo): its address, the updates waiting and the last
// error the service had delivering them.
std::string shownWebhookAtService(TelegramAPI::Manager& manager, const ShownAddress& shown);
