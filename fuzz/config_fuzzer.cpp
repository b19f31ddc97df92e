// The reader of config.json: any file is a configuration or one ConfigError, never another exception or
// a crash; the error is one short line of printable text that never holds the token.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <cstddef>
#include <cstdint>
#include <string>

#include "config.h"
#include "fault.h"
#include "telegram/json.h"

namespace {

// Far above the longest message with the excerpt of a value it quotes.
constexpr size_t LONGEST_MESSAGE = 1024;

int file = -1;
std::string path;

// The token the text gives, when it is long enough that no message would hold it by chance.
std::string tokenIn(const uint8_t* data, size_t size) {
  const auto j = TelegramAPI::json::parse(data, data + size, nullptr, false);
  const auto telegram = j.is_object() ? j.find("telegram") : j.end();
  if (telegram == j.end() || !telegram->is_object()) return {};
  const auto key = telegram->find("apikey");
  if (key == telegram->end() || !key->is_string() || key->get_ref<const std::string&>().size() < 12) return {};
  return key->get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  file = memfd_create("config.json", 0);
  require(file >= 0, "no memory file for the configuration");
  path = "/proc/self/fd/" + std::to_string(file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  require(ftruncate(file, 0) == 0 && pwrite(file, data, size, 0) == static_cast<ssize_t>(size),
          "the configuration not written");
  try {
    (void)readConfig(path);
  } catch (const ConfigError& e) {
    const std::string message = e.what();
    require(message.size() <= LONGEST_MESSAGE, "a message past its bound");
    require(std::none_of(message.begin(), message.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
            "a message with a control character");
    const std::string token = tokenIn(data, size);
    require(token.empty() || message.find(token) == std::string::npos, "a message that holds the token");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    require(false, "another exception than ConfigError");
  } catch (...) {
    require(false, "another exception than ConfigError");
  }
  return 0;
}
