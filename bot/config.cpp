/*
 * Turns config.json's text into a Config, or throws a ConfigError for the first setting that can't
 * be used. readConfig hands the file's text to parseConfig, which parses the JSON, checks the
 * token and then reads the other settings, most through a small helper each. The token check has
 * to come first, because later error messages pass through withoutToken, which relies on a colon
 * and a secret after it. Unknown keys don't stop the load: they travel in the Config as lines that
 * readConfig logs.
 */
#include "config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "Log.h"
#include "configcheck.h"
#include "configkeys.h"
#include "jsonexcerpt.h"
#include "loglevel.h"
#include "stylechoice.h"
#include "telegram/manager.h"

namespace {

// An absent key and an empty string both come back empty, so callers see one unset value; a null
// or a number is refused.
std::string optionalString(const nlohmann::json& telegram, const char* key) {
  const auto value = telegram.find(key);
  if (value == telegram.end()) return {};
  if (!value->is_string()) throw ConfigError(std::string("config.json: telegram.") + key + " must be a string");
  return value->get<std::string>();
}

// Requests in flight at once: a whole number within the client's bounds, the client's default when absent.
size_t concurrency(const nlohmann::json& telegram) {
  const auto value = telegram.find("concurrency");
  if (value == telegram.end()) return TelegramAPI::Manager::DEFAULT_CONCURRENCY;
  // The type is tested first, since get would throw the JSON library's own error on a string; 4.0
  // is a float and refused. An unsigned value past int64_t wraps: 18446744073709551615 reads as -1
  // and fails the lower bound.
  const bool inRange = (value->is_number_unsigned() || value->is_number_integer()) && value->get<int64_t>() >= 1 &&
                       value->get<int64_t>() <= static_cast<int64_t>(TelegramAPI::Manager::MAX_CONCURRENCY);
  if (!inRange)
    throw ConfigError("config.json: telegram.concurrency must be a whole number from 1 to " +
                      std::to_string(TelegramAPI::Manager::MAX_CONCURRENCY) + ", not " + jsonExcerpt(*value));
  return value->get<size_t>();
}

// The console's lowest level, by name; nothing when the file names none.
std::optional<Log::Level> consoleLevel(const nlohmann::json& document) {
  const auto log = document.find("log");
  if (log == document.end()) return std::nullopt;
  if (!log->is_object()) throw ConfigError("config.json: log must be an object, such as {\"level\": \"info\"}");
  const auto level = log->find("level");
  if (level == log->end()) return std::nullopt;
  // A level that is not a string ends in the same error as a name levelNamed does not know.
  const auto named = level->is_string() ? levelNamed(level->get<std::string>()) : std::nullopt;
  if (!named)
    throw ConfigError("config.json: log.level must be one of " + levelNames() + ", not " + jsonExcerpt(*level));
  return named;
}

// The styles offered, in order: config.json's "fonts", the default thirteen when absent.
std::vector<std::string> fonts(const nlohmann::json& document) {
  const auto setting = document.find("fonts");
  try {
    return chooseStyles(setting == document.end() ? nullptr : &*setting);
  } catch (const StyleChoiceError& e) {
    throw ConfigError(std::string("config.json: ") + e.what());
  }
}

// A value a message shows may be one the token was pasted into by mistake: neither the token nor
// its secret part, nor the start of the secret where an excerpt was cut ("..."), is shown.
std::string withoutToken(std::string message, const std::string& token) {
  // Needs a token that checkToken has passed: with an empty secret the search below would match
  // everywhere and size() - 1 would wrap. The whole token is replaced before the secret, or the
  // bot's number would stay in the message.
  const std::string secret = token.substr(token.find(':') + 1);
  for (const std::string& shown : {token, secret})
    for (size_t at; (at = message.find(shown)) != std::string::npos;) message.replace(at, shown.size(), "<token>");
  constexpr size_t SHORTEST = 4;  // a shorter start is as likely any other text's
  for (size_t cut = message.find("..."); cut != std::string::npos; cut = message.find("...", cut + 3)) {
    // The longest start is tried first, so that no part of it stays in front. With the secret
    // ABCDEFGH and the message xABCDE..., cut is 6: length 6 fails, 5 matches, and cut becomes 6 -
    // 5 + 7 = 8, where the dots now stand.
    for (size_t length = std::min(secret.size() - 1, cut); length >= SHORTEST; --length) {
      if (message.compare(cut - length, length, secret, 0, length) == 0) {
        message.replace(cut - length, length, "<token>");
        cut = cut - length + 7;
        break;
      }
    }
  }
  return message;
}

}  // namespace

Config parseConfig(const std::string& text) {
  nlohmann::json document;
  try {
    document = TelegramAPI::parseJson(text);
  } catch (const nlohmann::json::parse_error& e) {
    if (e.id == TelegramAPI::JSON_TOO_DEEP)
      throw ConfigError("config.json nests arrays and objects more than " +
                        std::to_string(TelegramAPI::MAX_JSON_DEPTH) + " levels deep");
    if (e.id == TelegramAPI::JSON_TOO_MANY_VALUES)
      throw ConfigError("config.json holds more than " + std::to_string(TelegramAPI::MAX_JSON_VALUES) + " values");
    // The parser's own message quotes the text around the error, which may be the token.
    throw ConfigError("config.json is not valid JSON (error at byte " + std::to_string(e.byte) + ")");
  }

  const auto telegram = document.is_object() ? document.find("telegram") : document.end();
  if (!document.is_object() || telegram == document.end() || !telegram->is_object())
    throw ConfigError("config.json has no object \"telegram\"");
  const auto apikey = telegram->find("apikey");
  if (apikey == telegram->end() || !apikey->is_string() || apikey->get<std::string>().empty())
    throw ConfigError("config.json: telegram.apikey must be a string holding the bot token");

  const std::string token = apikey->get<std::string>();
  checkToken(token);
  try {
    for (const char* key : {"baseurl", "proxy"})
      if (const std::string address = optionalString(*telegram, key); !address.empty()) checkAddress(address, key);

    // The braces are evaluated left to right, in the order of Config's fields, so the first bad
    // setting in that order is the one reported.
    Config config{token, optionalString(*telegram, "baseurl"), optionalString(*telegram, "cafile"),
                  concurrency(*telegram), optionalString(*telegram, "proxy"), consoleLevel(document),
                  readWebhook(*telegram)};
    config.fonts = fonts(document);
    config.unknownKeys = unknownKeys(document);
    for (std::string& line : config.unknownKeys) line = withoutToken(line, token);
    return config;
  } catch (const ConfigError& e) {
    throw ConfigError(withoutToken(e.what(), token));
  }
}

Config readConfig(const std::string& path) {
  Config config = parseConfig(configText(path));
  // Reached only when the whole file is usable: a ConfigError leaves before any of these warnings.
  for (const std::string& line : config.unknownKeys) Log::warn << line;
  return config;
}

void warnIfReadableByOthers(const std::string& path) {
  struct stat info {};
  // A failed stat ends silently. Mode 0640 leaves 0040 after the mask and warns; 0600 leaves 0 and
  // does not.
  if (stat(path.c_str(), &info) != 0 || (info.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  Log::warn << path << " is readable by others (mode " << mode << ") but holds the bot token; chmod 600 " << path;
}
