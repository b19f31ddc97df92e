#include <unistd.h>

#include <csignal>
#include <cstdio>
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
#include "runloop.h"
#include "sandbox.h"
#include "servicenotifier.h"
#include "startup.h"
#include "telegram/manager.h"
#include "webhooklistener.h"
#include "webhookrun.h"

namespace {

volatile std::sig_atomic_t run = 1;

void sig_handler(int) { run = 0; }

int runBot() {
  Log::init();
  setUpConsole(standardOutputIsJournal());
  Log::addLogfile("log.txt", Log::WARN);
  // A console that went away (a pipe's reader ended) must not end the bot: the line is dropped.
  std::signal(SIGPIPE, SIG_IGN);
  // log.level applies from the first line on; a file that can't be used is reported after it.
  std::optional<Config> config;
  std::string unusable;
  try {
    config = readConfig("config.json");
    if (config->consoleLevel) Log::setConsoleLogLevel(*config->consoleLevel);
  } catch (const ConfigError& e) {
    unusable = e.what();
  }
  Log::info << "Hello, World! pid: " << getpid() << " userid: " << static_cast<unsigned>(getuid());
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
  TelegramAPI::Completion answered;
  if (notifier) answered = [n = notifier.get()](const TelegramAPI::Outcome& outcome) { n->answered(outcome); };
  const auto bot = std::make_unique<Quorvel>(std::move(answered));
  int status = 1;
  const auto manager = verifiedClient(*config, status);
  if (!manager) return status;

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
      loop.setObserver(notifier.get());
      status = loop.run();
    }
  } catch (const std::exception& e) {
    Log::error << "the run ended on an error: " << e.what();
  } catch (...) {
    Log::error << "the run ended on an unknown error";
  }

  if (!run) Log::info << "signalHandler triggered";
  Log::stop();
  return status;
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
      return checkConfiguration();
    case Mode::VERSION:
      std::fputs("quorvel " QUORVEL_VERSION "\n", stdout);
      return 0;
    case Mode::HELP:
      std::fputs(USAGE, stdout);
      return 0;
    case Mode::RUN:
      break;
  }
  return runBot();
}
