#include "check.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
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

// The directory the package's unit starts the bot in (WorkingDirectory= of quorvel.service).
constexpr const char* UNIT_DIRECTORY = "/var/lib/quorvel";

// Whom a check run by root checks as: the working directory's owner, the user the unit runs the bot
// as. Nothing when not run by root, or in a directory of root's.
struct Owner {
  uid_t uid;
  gid_t gid;
  std::string name;
  bool inPasswd;  // with an account, whose groups it gets
};

std::optional<Owner> ownerToCheckAs() {
  struct stat here {};
  if (geteuid() != 0 || stat(".", &here) != 0 || here.st_uid == 0) return std::nullopt;
  const passwd* owner = getpwuid(here.st_uid);
  if (!owner) return Owner{here.st_uid, here.st_gid, "uid " + std::to_string(here.st_uid), false};
  return Owner{owner->pw_uid, owner->pw_gid, owner->pw_name, true};
}

// The check goes on as `owner`, with its groups, as systemd's User= starts the service: what it
// reads from now on (config.json, the cafile) is what the bot would read.
bool becomeOwner(const Owner& owner) {
  const bool groups =
      owner.inPasswd ? initgroups(owner.name.c_str(), owner.gid) == 0 : setgroups(0, nullptr) == 0;
  if (groups && setgid(owner.gid) == 0 && setuid(owner.uid) == 0) return true;
  Log::fatal << "can't check as " << owner.name << ", the owner of the directory: " << std::strerror(errno);
  return false;
}

// Whether `path` is `directory` or lies below it, compared part by part: /tmpfoo is not under /tmp.
bool under(const std::filesystem::path& path, const std::filesystem::path& directory) {
  auto part = path.begin();
  for (const auto& expected : directory) {
    if (part == path.end() || *part != expected) return false;
    ++part;
  }
  return true;
}

// What the unit (packaging/quorvel.service) hides from the bot: ProtectHome=yes makes /home, /root
// and /run/user inaccessible, PrivateTmp=yes gives it a /tmp and a /var/tmp of its own. Empty for a
// path it sees, else where the path is and why the service does not see it there.
std::string hiddenByTheUnit(const std::string& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  if (error) resolved = std::filesystem::absolute(path, error).lexically_normal();
  const struct {
    const char* directory;
    const char* why;
  } hidden[] = {
      {"/home", "which the service can't enter (ProtectHome=yes)"},
      {"/root", "which the service can't enter (ProtectHome=yes)"},
      {"/run/user", "which the service can't enter (ProtectHome=yes)"},
      {"/tmp", "where the service has a directory of its own (PrivateTmp=yes)"},
      {"/var/tmp", "where the service has a directory of its own (PrivateTmp=yes)"},
  };
  for (const auto& rule : hidden)
    if (under(resolved, rule.directory)) return std::string("under ") + rule.directory + ", " + rule.why;
  return {};
}

// The unit's view of the file system matters when the check stands in for it: run by root for the
// directory's owner, or in the unit's own directory.
bool forTheUnit(bool asOwner) {
  std::error_code error;
  return asOwner || std::filesystem::equivalent(".", UNIT_DIRECTORY, error);
}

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
  Log::setConsoleLogLevel(Log::WARN);
  Log::setColoredOutput(false);
  const std::optional<Owner> owner = ownerToCheckAs();
  if (owner && !becomeOwner(*owner)) return 1;
  if (!configReadable()) return 1;
  Config config;
  try {
    config = readConfig("config.json");
  } catch (const ConfigError& e) {
    Log::fatal << e.what();
    return 1;
  }
  warnIfReadableByOthers("config.json");
  if (!config.cafile.empty() && forTheUnit(owner.has_value()))
    if (const std::string where = hiddenByTheUnit(config.cafile); !where.empty())
      Log::warn << "telegram.cafile " << config.cafile << " is " << where
                << ": the service started by quorvel.service would not find it; put it beside config.json";
  int status = 0;
  const auto manager = verifiedClient(config, status);
  if (!manager) return status;

  // An address as a line may show it: without the token, printable.
  const auto shown = [&config](const std::string& address) {
    return Log::printable(shownAddress(address, config.token), 1000);
  };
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
  if (owner) std::cout << "checked as " << owner->name << ", the owner of the directory, whom a start runs as\n";
  return 0;
}
