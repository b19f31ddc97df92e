#include "check.h"

#include <iostream>
#include <string>

#include "Log.h"
#include "config.h"
#include "console.h"
#include "loglevel.h"
#include "startup.h"
#include "webhookcheck.h"

namespace {

// A proxy's address without the user name and password it may hold.
std::string shownProxy(const std::string& proxy) {
  const size_t scheme = proxy.find("://");
  const size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t at = proxy.rfind('@');
  if (at == std::string::npos || at < host) return proxy;
  return proxy.substr(0, host) + proxy.substr(at + 1) + " (its user name and password not shown)";
}

std::string shownLevel(const Config& config) {
  if (config.consoleLevel) return levelName(*config.consoleLevel);
  return std::string(levelName(defaultConsoleLevel(true))) + " when the console is systemd's journal, " +
         levelName(defaultConsoleLevel(false)) + " elsewhere (default)";
}

}  // namespace

int checkConfiguration() {
  // Only what goes wrong reaches the console; no log.txt, which a check run as another user (root)
  // would leave behind owned by that user.
  Log::init();
  Log::setConsoleLogLevel(Log::WARN);
  Log::setColoredOutput(false);
  Config config;
  try {
    config = readConfig("config.json");
  } catch (const ConfigError& e) {
    Log::fatal << e.what();
    return 1;
  }
  warnIfReadableByOthers("config.json");
  int status = 0;
  const auto manager = verifiedClient(config, status);
  if (!manager) return status;

  const TelegramAPI::User& bot = manager->getBotUser();
  std::cout << "config.json is usable: the Bot API accepts the token of @" << bot.username << "\n"
            << "  telegram.apikey       the token of bot " << bot.id << "\n"
            << "  telegram.baseurl      "
            << (config.baseurl.empty() ? "https://api.telegram.org/bot (default)" : config.baseurl) << "\n"
            << "  telegram.cafile       "
            << (config.cafile.empty() ? "none: the system's certificates are trusted" : config.cafile) << "\n"
            << "  telegram.concurrency  " << config.concurrency << "\n"
            << "  telegram.proxy        " << (config.proxy.empty() ? "none" : shownProxy(config.proxy)) << "\n"
            << "  telegram.webhook      " << (config.webhook ? shownWebhookSetting(*config.webhook) : "none: the bot polls")
            << "\n"
            << "  log.level             " << shownLevel(config) << "\n"
            << "inline mode: "
            << (bot.supports_inline_queries ? "on\n"
                                            : "off; no inline query arrives until /setinline with @BotFather\n");
  if (config.webhook)
    std::cout << "webhook at the service: "
              << shownWebhookAtService(*manager, [](const std::string& url) { return url; }) << "\n";
  return 0;
}
