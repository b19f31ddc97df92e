#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Log.h"
#include "configfile.h"
#include "webhookconfig.h"

// What the bot reads from config.json before it is confined.
struct Config {
  std::string token;    // telegram.apikey
  std::string baseurl;  // telegram.baseurl: the whole prefix the token follows; empty for Telegram's own
  std::string cafile;   // telegram.cafile: PEM certificates to trust instead of the system's
  size_t concurrency;   // telegram.concurrency: requests in flight at once; 1 sends one after another
  std::string proxy;    // telegram.proxy: the address every request goes through; empty for none
  std::optional<Log::Level> consoleLevel;  // log.level: the least severe level the console shows
  std::optional<WebhookConfig> webhook;    // telegram.webhook: updates pushed to the bot; none: it polls
  std::vector<std::string> fonts = {};     // fonts: the titles of the styles offered, in order
  std::vector<std::string> unknownKeys = {};  // a line for each key the bot does not know (a typo?)
};

// config.json's text as a configuration: a ConfigError for anything that can't be used.
Config parseConfig(const std::string& text);

// The file at `path` (configText) parsed; a WARN line for each key the bot does not know.
Config readConfig(const std::string& path);

// The file holds the token: one WARN line when group or others may read it, as ssh does for keys.
void warnIfReadableByOthers(const std::string& path);
