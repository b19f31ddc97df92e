#include <unistd.h>

#include <csignal>
#include <memory>

#include "Log.h"
#include "commandstart.h"
#include "config.h"
#include "quorvel.h"
#include "runloop.h"
#include "sandbox.h"
#include "servicenotifier.h"
#include "telegram/manager.h"

namespace {

volatile std::sig_atomic_t run = 1;

void sig_handler(int) { run = 0; }

}  // namespace

int main() {
  Log::init();
  Log::setConsoleLogLevel(Log::TRACE);
  Log::addLogfile("log.txt", Log::WARN);
  Log::setColoredOutput(isatty(STDOUT_FILENO) && isatty(STDERR_FILENO));  // no escape bytes in a journal or a file
  // A console that went away (a pipe's reader ended) must not end the bot: the line is dropped.
  std::signal(SIGPIPE, SIG_IGN);
  Log::info << "Hello, World! pid: " << getpid() << " userid: " << static_cast<unsigned>(getuid());

  // Before the confinement, so that it can reach the service manager; null without one.
  std::unique_ptr<ServiceNotifier> notifier;
  std::unique_ptr<Quorvel> bot;
  std::unique_ptr<TelegramAPI::Manager> manager;
  try {
    const Config config = readConfig("config.json");
    warnIfReadableByOthers("config.json");
    if (auto socket = NotifySocket::connectFromEnvironment())
      notifier = std::make_unique<ServiceNotifier>(std::move(socket), ServiceNotifier::watchdogFromEnvironment());
    TelegramAPI::Completion answered;
    if (notifier) answered = [n = notifier.get()](const TelegramAPI::Outcome& outcome) { n->answered(outcome); };
    bot = std::make_unique<Quorvel>(std::move(answered));
    manager = std::make_unique<TelegramAPI::Manager>(config.token, config.baseurl, config.cafile, config.concurrency,
                                                     config.proxy);
    // The name resolver is gone once the root has changed.
    manager->keepResolvedAddresses();
  } catch (const ConfigError& e) {
    Log::fatal << e.what();
    return 1;
  } catch (const TelegramAPI::TokenTestFailed& e) {
    const TelegramAPI::Failure& why = e.failure();
    Log::fatal << "can't start the Telegram client: " << e.what() << " (" << e.whatCall() << ") " << why.describe()
               << (why.mayPass() ? "; trying again later may succeed"
                                 : "; check the token in config.json and that the Bot API can be reached");
    return why.mayPass() ? RunLoop::EXIT_TRY_AGAIN : 1;
  } catch (const TelegramAPI::NameNotResolved& e) {
    Log::fatal << "can't start the Telegram client: " << e.what() << "; trying again later may succeed";
    return RunLoop::EXIT_TRY_AGAIN;
  } catch (const TelegramAPI::Exception& e) {
    Log::fatal << "can't start the Telegram client: " << e.what()
               << (*e.whatCall() ? std::string(" (") + e.whatCall() + ")" : "");
    return 1;
  } catch (const std::exception& e) {
    Log::fatal << "can't start the Telegram client: " << e.what();
    return 1;
  }

  if (!confine()) return 1;
  if (notifier) notifier->ready();

  int status = 1;
  // Whatever is thrown from here on must not end the process abnormally: under the filter, abort()
  // makes a call that kills it.
  try {
    manager->registerCommand(std::make_unique<CommandStart>());
    manager->setInlineQueryHandler(
        [&bot](TelegramAPI::Manager* m, TelegramAPI::InlineQuery& query) { return bot->handleInline(m, query); });
    // Service managers stop programs with SIGTERM; both end the run the same orderly way.
    std::signal(SIGINT, sig_handler);
    std::signal(SIGTERM, sig_handler);

    RunLoop loop(*manager, run);
    loop.setObserver(notifier.get());
    status = loop.run();
  } catch (const std::exception& e) {
    Log::error << "the run ended on an error: " << e.what();
  } catch (...) {
    Log::error << "the run ended on an unknown error";
  }

  if (!run) Log::info << "signalHandler triggered";
  Log::stop();
  return status;
}
