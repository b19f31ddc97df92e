#include "startup.h"

#include <string>

#include "Log.h"
#include "runloop.h"

std::unique_ptr<TelegramAPI::Manager> verifiedClient(const Config& config, int& status) {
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
    Log::fatal << "can't start the Telegram client: " << e.what()
               << (*e.whatCall() ? std::string(" (") + e.whatCall() + ")" : "");
  } catch (const std::exception& e) {
    Log::fatal << "can't start the Telegram client: " << e.what();
  }
  return nullptr;
}
