#include "config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "Log.h"
#include "configcheck.h"
#include "loglevel.h"
#include "stylechoice.h"
#include "telegram/manager.h"

namespace {

// A configuration is a few hundred bytes; a larger file is not one.
constexpr size_t MAX_CONFIG_BYTES = 1024 * 1024;

// What a file that is not a regular one is, as a message names it.
std::string notRegular(const std::string& path, mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : nullptr;
  return path + " is " + (kind ? std::string(kind) + ", not a regular file" : "not a regular file");
}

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
  const bool inRange = (value->is_number_unsigned() || value->is_number_integer()) && value->get<int64_t>() >= 1 &&
                       value->get<int64_t>() <= static_cast<int64_t>(TelegramAPI::Manager::MAX_CONCURRENCY);
  if (!inRange)
    throw ConfigError("config.json: telegram.concurrency must be a whole number from 1 to " +
                      std::to_string(TelegramAPI::Manager::MAX_CONCURRENCY) + ", not " + value->dump());
  return value->get<size_t>();
}

// The console's lowest level, by name; nothing when the file names none.
std::optional<Log::Level> consoleLevel(const nlohmann::json& document) {
  const auto log = document.find("log");
  if (log == document.end()) return std::nullopt;
  if (!log->is_object()) throw ConfigError("config.json: log must be an object, such as {\"level\": \"info\"}");
  const auto level = log->find("level");
  if (level == log->end()) return std::nullopt;
  const auto named = level->is_string() ? levelNamed(level->get<std::string>()) : std::nullopt;
  if (!named) throw ConfigError("config.json: log.level must be one of " + levelNames() + ", not " + level->dump());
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

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The file's whole text. Opened without waiting (a FIFO's open and read would block for ever) and
// read only when it is a regular file of a sensible size.
std::string textOf(const std::string& path) {
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  const int fd = file.fd;
  if (fd < 0) throw ConfigError("can't open " + path + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw ConfigError("can't read " + path + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw ConfigError(notRegular(path, info.st_mode));
  // One byte more than the limit, to see a file past it; no more is read.
  std::string text(MAX_CONFIG_BYTES + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ConfigError("can't read " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > MAX_CONFIG_BYTES)
    throw ConfigError(path + " is larger than " + std::to_string(MAX_CONFIG_BYTES / 1024 / 1024) + " MiB");
  text.resize(got);
  return text;
}

}  // namespace

Config parseConfig(const std::string& text) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The parser's own message quotes the text around the error, which may be the token.
    throw ConfigError("config.json is not valid JSON (error at byte " + std::to_string(e.byte) + ")");
  }

  const auto telegram = document.is_object() ? document.find("telegram") : document.end();
  if (!document.is_object() || telegram == document.end() || !telegram->is_object())
    throw ConfigError("config.json has no object \"telegram\"");
  const auto apikey = telegram->find("apikey");
  if (apikey == telegram->end() || !apikey->is_string() || apikey->get<std::string>().empty())
    throw ConfigError("config.json: telegram.apikey must be a string holding the bot token");

  checkToken(apikey->get<std::string>());
  for (const char* key : {"baseurl", "proxy"})
    if (const std::string address = optionalString(*telegram, key); !address.empty()) checkAddress(address, key);

  Config config{apikey->get<std::string>(), optionalString(*telegram, "baseurl"), optionalString(*telegram, "cafile"),
                concurrency(*telegram), optionalString(*telegram, "proxy"), consoleLevel(document),
                readWebhook(*telegram)};
  config.fonts = fonts(document);
  return config;
}

Config readConfig(const std::string& path) { return parseConfig(textOf(path)); }

void warnIfReadableByOthers(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || (info.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  Log::warn << path << " is readable by others (mode " << mode << ") but holds the bot token; chmod 600 " << path;
}
