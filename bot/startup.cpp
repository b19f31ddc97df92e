/*
 * Holds the checks made while the bot starts, each reporting its own failure in the log and
 * telling the caller by its return value whether to go on. The configuration checks look only at
 * the working directory and the process's user. verifiedClient() then builds the client, and the
 * webhook functions use that client to ask the service about a webhook and remove it. Where a
 * `status` is passed, it separates failures worth retrying from those that need a change first.
 */
#include "startup.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Log.h"
#include "runloop.h"
#include "shownaddress.h"

namespace {

// The service's answer to a wrong base address is a 404 or no request at all (the token glued to the
// host): neither names the address.
std::string whatToCheck(const Config& config) {
  // An empty baseurl means the default address, so only one that was configured can have the wrong
  // shape.
  if (!config.baseurl.empty() && !config.baseurl.ends_with("/bot"))
    return "; telegram.baseurl is the address the token follows: it ends in /bot, with no slash after it, as "
           "https://api.telegram.org/bot does";
  return "; check the token in config.json and that the Bot API can be reached";
}

std::string workingDirectory() {
  char directory[4096];
  return getcwd(directory, sizeof directory) ? directory : "the working directory";
}

}  // namespace

std::unique_ptr<TelegramAPI::Manager> verifiedClient(const Config& config, int& status) {
  // Set before anything can throw, so only the handlers for passing failures change it. It is
  // still 1 after a success: the caller must go by the pointer, not by the status.
  status = 1;
  try {
    auto manager = std::make_unique<TelegramAPI::Manager>(config.token, config.baseurl, config.cafile,
                                                          config.concurrency, config.proxy);
    // The name resolver is gone once the root has changed.
    manager->keepResolvedAddresses();
    return manager;
  } catch (const TelegramAPI::TokenTestFailed& e) {
    // The first handler that matches wins, so the specific exceptions stand before the general
    // ones; the other way round, a passing failure would lose its retry status.
    const TelegramAPI::Failure& why = e.failure();
    Log::fatal << "can't start the Telegram client: " << e.what() << " (" << e.whatCall() << ") " << why.describe()
               << (why.mayPass() ? "; trying again later may succeed" : whatToCheck(config));
    if (why.mayPass()) status = RunLoop::EXIT_TRY_AGAIN;
  } catch (const TelegramAPI::NameNotResolved& e) {
    Log::fatal << "can't start the Telegram client: " << e.what() << "; trying again later may succeed";
    status = RunLoop::EXIT_TRY_AGAIN;
  } catch (const TelegramAPI::Exception& e) {
    Log::fatal << "can't start the Telegram client: " << e.what()
               << (*e.whatCall() ? std::string(" (") + e.whatCall() + ")" : "");
  } catch (const std::exception& e) {
    Log::fatal << "can't start the Telegram client: " << e.what();
  }
  return nullptr;
}

bool configPresent() {
  struct stat info {};
  // lstat doesn't follow a link, so a dangling config.json link counts as present. So does any
  // error but ENOENT, such as a directory that can't be searched: only a name surely missing gives
  // false.
  return lstat("config.json", &info) == 0 || errno != ENOENT;
}

bool configReadable() {
  if (access("config.json", R_OK) == 0) return true;
  // Kept at once, because the calls below may overwrite errno before the message is written.
  const int error = errno;
  if (error == ENOENT) {
    Log::fatal << "no config.json in " << workingDirectory()
               << ": the bot reads its token from config.json in the directory it starts in";
    return false;
  }
  const passwd* self = getpwuid(geteuid());
  // Copied into a string here because getpwuid may reuse its record, and it is called again for
  // the file's owner.
  const std::string user = self ? self->pw_name : "uid " + std::to_string(geteuid());
  struct stat info {};
  std::string whose;
  if (stat("config.json", &info) == 0) {
    const passwd* owner = getpwuid(info.st_uid);
    char mode[8];
    // The mask leaves at most four octal digits, so the buffer holds them and the terminator: mode
    // 0640 is shown as "0640".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    whose = std::string("; it is ") + (owner ? owner->pw_name : "uid " + std::to_string(info.st_uid)) +
            "'s, mode " + mode;
    // Suggests a command only where the cause is plain: another owner, or an owner without the
    // read bit. In other cases the owner and mode are shown alone. If stat fails too, nothing is
    // added to the error.
    if (info.st_uid != geteuid())
      whose += ": chown " + user + " config.json";
    else if ((info.st_mode & S_IRUSR) == 0)
      whose += ": chmod 600 config.json";
  }
  Log::fatal << "config.json in " << workingDirectory() << " can't be read by " << user
             << ", whom the bot runs as (" << std::strerror(error) << whose << ")";
  return false;
}

bool rootInAnotherUsersDirectory() {
  // Either id being 0 counts as root. A directory that can't be examined, or that root owns, lets
  // the start go on.
  if (getuid() != 0 && geteuid() != 0) return false;
  struct stat here {};
  if (stat(".", &here) != 0 || here.st_uid == 0) return false;
  const passwd* owner = getpwuid(here.st_uid);
  const std::string name = owner ? owner->pw_name : std::to_string(here.st_uid);
  Log::fatal << "started as root in " << workingDirectory() << ", which belongs to " << name << " (uid "
             << here.st_uid << "): start it as that user (runuser -u " << name
             << " -- quorvel), so that its log.txt stays theirs; "
             << "nothing was written";
  return true;
}

WebhookInfo webhookOf(TelegramAPI::Manager& manager, const std::string& token) {
  const TelegramAPI::Outcome info = manager.call("getWebhookInfo");
  if (!info.ok) return {false, "", info.failure.describe()};
  const auto url = info.result.is_object() ? info.result.find("url") : info.result.end();
  // An answer of an unexpected shape is reported as not known rather than as no webhook, so the
  // caller doesn't take silence for an empty address.
  if (!info.result.is_object() || url == info.result.end() || !url->is_string())
    return {false, "", "its answer names no url"};
  return {true, shownAddress(url->get<std::string>(), token), ""};
}

bool webhookDeleted(TelegramAPI::Manager& manager, const std::string& token, int& status) {
  const WebhookInfo webhook = webhookOf(manager, token);
  if (!webhook.known) {
    // A failed question doesn't stop the start; if a webhook is set after all, the polls
    // themselves will show it.
    Log::warn << "can't learn whether a webhook is set (getWebhookInfo: " << webhook.why << "); polling all the same";
    return true;
  }
  if (webhook.address.empty()) return true;
  Log::warn << "a webhook is set on the token (" << webhook.address
            << "): deleting it, so that polling gets the updates; those waiting are kept";
  // Sent without drop_pending_updates, which the Bot API takes as false, so the waiting updates
  // come with the first polls.
  const TelegramAPI::Outcome deleted = manager.call("deleteWebhook");
  if (deleted.ok) return true;
  Log::fatal << "can't delete the webhook (deleteWebhook: " << deleted.failure.describe() << ")"
             << (deleted.failure.mayPass() ? "; trying again later may succeed" : "");
  // Only this path writes `status`; where true is returned it keeps the caller's value.
  status = deleted.failure.mayPass() ? RunLoop::EXIT_TRY_AGAIN : 1;
  return false;
}
