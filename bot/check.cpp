/*
 * Goes through the first steps of a start and prints what it found. The order matters: logging is
 * set up first so that errors can be shown, the settings are read next, and the token is verified
 * before anything goes to standard output. A failure in those steps returns its status with no
 * report printed. The webhook is looked up last, while the report is being written, and a failed
 * lookup becomes text in it, not an exit status.
 */
#include "check.h"

#include <iostream>
#include <string>

#include "Log.h"
#include "config.h"
#include "console.h"
#include "loglevel.h"
#include "shownaddress.h"
#include "startup.h"
#include "styles.h"
#include "webhookcheck.h"

namespace {

std::string shownLevel(const Config& config) {
  // A configured level applies everywhere; without one the default depends on where the console
  // goes, so both cases are named.
  if (config.consoleLevel) return levelName(*config.consoleLevel);
  return std::string(levelName(defaultConsoleLevel(true))) + " when the console is systemd's journal, " +
         levelName(defaultConsoleLevel(false)) + " elsewhere (default)";
}

// While a webhook is set the service gives a poll nothing; a start deletes it.
std::string shownWebhook(TelegramAPI::Manager& manager, const std::string& token) {
  const WebhookInfo webhook = webhookOf(manager, token);
  // Has to be tested before the address, or a failed request could be shown as "none".
  if (!webhook.known) return "unknown, getWebhookInfo failed: " + Log::printable(webhook.why, 300);
  if (webhook.address.empty()) return "none";
  return Log::printable(webhook.address, 1000) + " is set; a start deletes it and polls (the updates waiting are kept)";
}

// The styles in force, in the order the bot offers them.
std::string shownFonts(const Config& config) {
  std::string titles;
  for (const std::string& title : config.fonts) titles += (titles.empty() ? "" : ", ") + title;
  // The default list is compared first, so if it equals the full list the label is "(default)".
  const char* which = config.fonts == defaultStyles() ? " (default)" : config.fonts == allStyles() ? " (all)" : "";
  return std::to_string(config.fonts.size()) + ": " + titles + which;
}

}  // namespace

int checkConfiguration() {
  // Only what goes wrong reaches the console; no log.txt, which a check run as another user (root)
  // would leave behind owned by that user.
  Log::init();
  // Set before readConfig, so informational lines from the steps below stay off the console.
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
  // On failure the client is null and status holds the exit code to pass on, so the null test must
  // come before any use of the client.
  const auto manager = verifiedClient(config, status);
  if (!manager) return status;

  // An address as a line may show it: without the token, printable.
  const auto shown = [&config](const std::string& address) {
    return Log::printable(shownAddress(address, config.token), 1000);
  };
  // A reference into the client, which therefore has to live until the report is written.
  const TelegramAPI::User& bot = manager->getBotUser();
  std::cout << "config.json is usable: the Bot API accepts the token of @" << Log::printable(bot.username, 200) << "\n"
            << "  telegram.apikey       the token of bot " << bot.id << "\n"
            << "  telegram.baseurl      "
            << (config.baseurl.empty() ? "https://api.telegram.org/bot (default)" : shownAddress(config.baseurl)) << "\n"
            << "  telegram.cafile       "
            << (config.cafile.empty() ? "none: the system's certificates are trusted" : config.cafile) << "\n"
            << "  telegram.concurrency  " << config.concurrency << "\n"
            << "  telegram.proxy        " << (config.proxy.empty() ? "none" : shownAddress(config.proxy)) << "\n"
            << "  telegram.webhook      "
            << (config.webhook ? shownWebhookSetting(*config.webhook, shown) : "none: the bot polls") << "\n"
            << "  log.level             " << shownLevel(config) << "\n"
            << "  fonts                 " << shownFonts(config) << "\n"
            << "inline mode: "
            << (bot.supports_inline_queries ? "on\n"
                                            : "off; no inline query arrives until /setinline with @BotFather\n")
            << "webhook: "
            << (config.webhook ? shownWebhookAtService(*manager, shown) : shownWebhook(*manager, config.token)) << "\n";
  // Inline mode being off or an unknown webhook state shows in the report but still counts as
  // success.
  return 0;
}
