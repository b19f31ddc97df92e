// The reader of config.json's text: any text is a configuration or one ConfigError, never another
// exception or a crash; the error is one short line of printable text that never holds the token.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "config.h"
#include "fault.h"
#include "telegram/json.h"

namespace {

// Far above the longest message with the excerpt of a value it quotes.
constexpr size_t LONGEST_MESSAGE = 512;

// The token the text gives, when it is long enough that no message would hold it by chance and the text
// holds it only there (a message may quote another setting, which may be anything).
std::string tokenIn(const std::string& text) {
  const auto j = TelegramAPI::parseJson(text, false);
  const auto telegram = j.is_object() ? j.find("telegram") : j.end();
  if (telegram == j.end() || !telegram->is_object()) return {};
  const auto key = telegram->find("apikey");
  if (key == telegram->end() || !key->is_string() || key->get_ref<const std::string&>().size() < 12) return {};
  const std::string& token = key->get_ref<const std::string&>();
  const size_t at = text.find(token);
  return at != std::string::npos && text.find(token, at + 1) == std::string::npos ? token : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    (void)parseConfig(text);
  } catch (const ConfigError& e) {
    const std::string message = e.what();
    require(message.size() <= LONGEST_MESSAGE, "a message past its bound");
    require(std::none_of(message.begin(), message.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
            "a message with a control character");
    const std::string token = tokenIn(text);
    require(token.empty() || message.find(token) == std::string::npos, "a message that holds the token");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    require(false, "another exception than ConfigError");
  } catch (...) {
    require(false, "another exception than ConfigError");
  }
  return 0;
}
