#pragma once

#include <memory>
#include <string>

#include "config.h"
#include "telegram/manager.h"

// The client for the configuration, its token proven with getMe and the service's host resolved
// for good. Null after the FATAL line that says why, with `status` set to what a start exits with:
// 75 when trying again later may succeed, else 1. A telegram.baseurl that makes the address wrong
// (not ending in /bot) is said in that line with the shape it must have.
std::unique_ptr<TelegramAPI::Manager> verifiedClient(const Config& config, int& status);

// Whether the working directory holds a config.json, of whatever kind: a directory without one is
// not the bot's (a start in the wrong place), and nothing is written there.
bool configPresent();

// config.json can be read by the user the process runs as; else false after the FATAL line that says
// why: none in the directory (named), or the user who can't read it, with the file's owner and mode.
bool configReadable();

// True when root starts the bot in a directory that belongs to another user: after the FATAL line
// naming the user to run it as, before anything (log.txt) is made there that the owner could no
// longer write.
bool rootInAnotherUsersDirectory();

// A webhook set on the token, as getWebhookInfo tells it.
struct WebhookInfo {
  bool known = false;   // getWebhookInfo answered
  std::string address;  // as shownAddress gives it; empty when none is set
  std::string why;      // why it is not known
};
WebhookInfo webhookOf(TelegramAPI::Manager& manager, const std::string& token);

// The service gives a poll nothing while a webhook is set: deletes it, keeping its pending
// updates, after a WARN line naming it. False after the FATAL line when the deletion failed, with
// `status` as for verifiedClient; a getWebhookInfo that fails is one WARN line and true.
bool webhookDeleted(TelegramAPI::Manager& manager, const std::string& token, int& status);
