#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "Log.h"
#include "arguments.h"
#include "check.h"
#include "commandstart.h"
#include "config.h"
#include "console.h"
#include "quorvel.h"
#include "refusals.h"
#include "runloop.h"
#include "sandbox.h"
#include "servicenotifier.h"
#include "startup.h"
#include "styles.h"
#include "telegram/manager.h"
#include "webhooklistener.h"
#include "webhookrun.h"

namespace {

constexpr int EXIT_NOT_WRITTEN = 74;  // EX_IOERR

volatile std::sig_atomic_t run = 1;

void sig_handler(int) { run = 0; }

int runBot() {
  Log::init();
  setUpConsole(consoleIsJournal());
  if (rootInAnotherUsersDirectory()) return 1;
  // A directory without config.json is not the bot's: no log.txt is left behind in it.
  const bool configHere = configPresent();
  const bool logFileOpened = !configHere || Log::addLogfile("log.txt", Log::WARN);
  const int logFileError = errno;
  // A console that went away (a pipe's reader ended) must not end the bot: the line is dropped.
  std::signal(SIGPIPE, SIG_IGN);
  // log.level applies from the first line on; a file that can't be used is reported after it.
  std::optional<Config> config;
  std::string unusable;
  try {
    if (configHere) config = readConfig("config.json");
    if (config->consoleLevel) Log::setConsoleLogLevel(*config->consoleLevel);
  } catch (const ConfigError& e) {
    unusable = e.what();
  }
  Log::info << "Hello, World! pid: " << getpid() << " userid: " << static_cast<unsigned>(getuid());
  if (!logFileOpened)
    Log::warn << "can't open log.txt for appending (" << Log::logfileError("log.txt", logFileError)
              << "); its lines reach the console only";
  if (!configReadable()) return 1;
  if (!config) {
    Log::fatal << unusable;
    return 1;
  }
  warnIfReadableByOthers("config.json");
  // A webhook's socket is opened now: the confinement admits no bind or listen.
  int listener = -1;
  if (config->webhook) {
    try {
      listener = openListener(*config->webhook);
    } catch (const ListenError& e) {
      Log::fatal << "can't listen for the webhook's deliveries: " << e.what();
      return 1;
    }
  }

  // Before the confinement, so that it can reach the service manager; null without one.
  std::unique_ptr<ServiceNotifier> notifier;
  if (auto socket = NotifySocket::connectFromEnvironment())
    notifier = std::make_unique<ServiceNotifier>(std::move(socket), ServiceNotifier::watchdogFromEnvironment());
  // The client logs no refusal; log.txt must still show answers that are refused.
  RefusalLog refusals;
  TelegramAPI::Completion answered = [&refusals, n = notifier.get()](const TelegramAPI::Outcome& outcome) {
    if (outcome.failure.kind == TelegramAPI::Failure::REFUSED) refusals.refused(outcome.failure);
    if (n) n->answered(outcome);
  };
  const auto bot = std::make_unique<Quorvel>(makeFonts(config->fonts), std::move(answered));
  int status = 1;
  const auto manager = verifiedClient(*config, status);
  if (!manager) return status;
  Log::info << "quorvel " QUORVEL_VERSION ": the Bot API accepts the token of @"
            << Log::printable(manager->getBotUser().username, 200);
  // A polling bot deletes a webhook that is set; in webhook mode the bot sets its own.
  if (!config->webhook && !webhookDeleted(*manager, config->token, status)) return status;

  if (!confine(listener)) return 1;
  if (notifier && !config->webhook) notifier->ready();

  status = 1;
  // Whatever is thrown from here on must not end the process abnormally: under the filter, abort()
  // makes a call that kills it.
  try {
    manager->registerCommand(std::make_unique<CommandStart>());
    manager->setInlineQueryHandler(
        [&bot](TelegramAPI::Manager* m, TelegramAPI::InlineQuery& query) { return bot->handleInline(m, query); });
    // Service managers stop programs with SIGTERM; both end the run the same orderly way.
    std::signal(SIGINT, sig_handler);
    std::signal(SIGTERM, sig_handler);

    if (config->webhook) {
      status = runWebhook(*manager, *config->webhook, listener, run, notifier.get());
    } else {
      RunLoop loop(*manager, run);
      // The watchdog may want pings more often than once a second.
      if (notifier) loop.setObserver(notifier.get(), notifier->pingPeriod());
      status = loop.run();
    }
  } catch (const std::exception& e) {
    Log::error << "the run ended on an error: " << e.what();
  } catch (...) {
    Log::error << "the run ended on an unknown error";
  }

  refusals.flush();
  if (!run) Log::info << "signalHandler triggered";
  Log::stop();
  return status;
}

// What an option printed must have reached standard output (not /dev/full, a closed pipe): else one
// line on standard error and EX_IOERR, so that a script never takes a lost answer for a good one.
int written(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  const int error = errno;
  std::fprintf(stderr, "quorvel: can't write to standard output: %s\n", std::strerror(error));
  return EXIT_NOT_WRITTEN;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Mode> mode = modeOf(argc, argv);
  if (!mode) {
    if (argc > 2)
      std::fputs("quorvel: one option at most\n", stderr);
    else
      std::fprintf(stderr, "quorvel: unknown option '%s'\n", argv[1]);
    std::fputs(USAGE, stderr);
    return 2;
  }
  switch (*mode) {
    case Mode::CHECK:
      return written(checkConfiguration());
    case Mode::VERSION:
      std::fputs("quorvel " QUORVEL_VERSION "\n", stdout);
      return written(0);
    case Mode::HELP:
      std::fputs(USAGE, stdout);
      return written(0);
    case Mode::RUN:
      break;
  }
  return runBot();
}
