/*
 * Runs the checks that come before the bot serves, each logging its own FATAL line so that the
 * caller only has to exit. verifiedClient() comes before the webhook functions, which make their
 * calls through its manager. Failures that may pass become EXIT_TRY_AGAIN and the others 1, which
 * lets a service manager tell them apart.
 */
#include "startup.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Log.h"
#include "runloop.h"
#include "shownaddress.h"

std::unique_ptr<TelegramAPI::Manager> verifiedClient(const Config& config, int& status) {
  // Set before anything can fail, so that only the failures that may pass change it. It is 1 after
  // a success too: read it only when the result is null.
  status = 1;
  try {
    auto manager = std::make_unique<TelegramAPI::Manager>(config.token, config.baseurl, config.cafile,
                                                          config.concurrency, config.proxy);
    // The name resolver is gone once the root has changed.
    manager->keepResolvedAddresses();
    return manager;
  } catch (const TelegramAPI::TokenTestFailed& e) {
    const TelegramAPI::Failure& why = e.failure();
    Log::fatal << "can't start the Telegram client: " << e.what() << " (" << e.whatCall() << ") " << why.describe()
               << (why.mayPass() ? "; trying again later may succeed"
                                 : "; check the token in config.json and that the Bot API can be reached");
    if (why.mayPass()) status = RunLoop::EXIT_TRY_AGAIN;
  } catch (const TelegramAPI::NameNotResolved& e) {
    Log::fatal << "can't start the Telegram client: " << e.what() << "; trying again later may succeed";
    status = RunLoop::EXIT_TRY_AGAIN;
  } catch (const TelegramAPI::Exception& e) {
    // An empty whatCall() leaves out the parentheses.
    Log::fatal << "can't start the Telegram client: " << e.what()
               << (*e.whatCall() ? std::string(" (") + e.whatCall() + ")" : "");
  } catch (const std::exception& e) {
    Log::fatal << "can't start the Telegram client: " << e.what();
  }
  return nullptr;
}

bool rootInAnotherUsersDirectory() {
  // Either id counts, so a program that is root only by its effective id is caught too. A
  // directory owned by root, or one that can't be examined, lets the start go on.
  if (getuid() != 0 && geteuid() != 0) return false;
  struct stat here {};
  if (stat(".", &here) != 0 || here.st_uid == 0) return false;
  const passwd* owner = getpwuid(here.st_uid);
  // A uid without a passwd entry is shown as its number.
  const std::string name = owner ? owner->pw_name : std::to_string(here.st_uid);
  char directory[4096];
  const std::string shown = getcwd(directory, sizeof directory) ? directory : "the working directory";
  Log::fatal << "started as root in " << shown << ", which belongs to " << name << " (uid " << here.st_uid
             << "): start it as that user (sudo -u " << name << " quorvel), so that its log.txt stays theirs; "
             << "nothing was written";
  return true;
}

WebhookInfo webhookOf(TelegramAPI::Manager& manager, const std::string& token) {
  const TelegramAPI::Outcome info = manager.call("getWebhookInfo");
  if (!info.ok) return {false, "", info.failure.describe()};
  // A result that is not an object gets end() here, and the next test stops at is_object() before
  // the iterator is dereferenced.
  const auto url = info.result.is_object() ? info.result.find("url") : info.result.end();
  if (!info.result.is_object() || url == info.result.end() || !url->is_string())
    return {false, "", "its answer names no url"};
  // With no webhook set the url is an empty string, which shownAddress() returns unchanged;
  // webhookDeleted() takes that as nothing to delete.
  return {true, shownAddress(url->get<std::string>(), token), ""};
}

bool webhookDeleted(TelegramAPI::Manager& manager, const std::string& token, int& status) {
  const WebhookInfo webhook = webhookOf(manager, token);
  // Not knowing is no reason to refuse the start, so this path returns true and leaves `status`
  // untouched.
  if (!webhook.known) {
    Log::warn << "can't learn whether a webhook is set (getWebhookInfo: " << webhook.why << "); polling all the same";
    return true;
  }
  if (webhook.address.empty()) return true;
  Log::warn << "a webhook is set on the token (" << webhook.address
            << "): deleting it, so that polling gets the updates; those waiting are kept";
  // Sent without drop_pending_updates, so the Bot API keeps the waiting updates for the polls that
  // follow.
  const TelegramAPI::Outcome deleted = manager.call("deleteWebhook");
  if (deleted.ok) return true;
  Log::fatal << "can't delete the webhook (deleteWebhook: " << deleted.failure.describe() << ")"
             << (deleted.failure.mayPass() ? "; trying again later may succeed" : "");
  status = deleted.failure.mayPass() ? RunLoop::EXIT_TRY_AGAIN : 1;
  return false;
}
