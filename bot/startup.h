#pragma once

#include <memory>

#include "config.h"
#include "telegram/manager.h"

// The client for the configuration, its token proven with getMe and the service's host resolved
// for good. Null after the FATAL line that says why, with `status` set to what a start exits with:
// 75 when trying again later may succeed, else 1.
std::unique_ptr<TelegramAPI::Manager> verifiedClient(const Config& config, int& status);
