// The slips of an operator in config.json once restarted the bot every 10 s for ever (libcurl's
// "bad URL" and a connection to port 0 look like a service that may come back): each is a
// configuration error that says what to fix, and none shows the token.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "config.h"

namespace {

// Each row becomes the telegram section of a config file that readConfig then loads. A row without
// an error text must load; the others must throw ConfigError with that text somewhere in the
// message. An exception of another type ends the test as failed.
TEST(ReadConfig, TokenAndAddressSlipsAreConfigurationErrorsThatSayWhatToFix) {
  struct Row {
    const char* name;
    nlohmann::json telegram;
    const char* error;  // a part of the message; nullptr when the configuration is good
  };
  // The word "secret" in it is what the last check of the loop searches for in messages, so the
  // two must change together.
  const std::string token = "123456:AAHk-secret_PART";
  // The literals are split after a byte such as \xbc because a hex escape takes in every hex digit
  // that follows: unsplit, the "c" of "cher" would become part of the escape.
  const Row rows[] = {
      {"good", {{"apikey", token}}, nullptr},
      {"good with addresses",
       {{"apikey", token}, {"baseurl", "https://xn--bcher-kva.example:8443/bot"}, {"proxy", "socks5h://u:p@[::1]:1080"}},
       nullptr},
      {"a proxy without a port", {{"apikey", token}, {"proxy", "http://proxy.example"}}, nullptr},
      {"IPv6 base address without a port", {{"apikey", token}, {"baseurl", "http://[::1]/bot"}}, nullptr},
      {"a pasted line break", {{"apikey", token + "\n"}}, "telegram.apikey ends with a blank or a line break"},
      {"a pasted blank", {{"apikey", token + " "}}, "telegram.apikey ends with a blank or a line break"},
      {"a blank before", {{"apikey", " " + token}}, "telegram.apikey starts with a blank or a line break"},
      {"a blank inside", {{"apikey", "123456:AAHk secret_PART"}}, "telegram.apikey holds a blank"},
      {"a slash", {{"apikey", "123456:AAHk/secret_PART"}}, "holds a character a bot token can't have"},
      {"a letter", {{"apikey", "123456:AAHk-s\xc3\xa9" "cret"}}, "holds a character a bot token can't have"},
      {"no colon", {{"apikey", "123456AAHk-secret_PART"}}, "telegram.apikey is not a bot token"},
      {"no number", {{"apikey", "bot:AAHk-secret_PART"}}, "telegram.apikey is not a bot token"},
      {"nothing after the colon", {{"apikey", "123456:"}}, "telegram.apikey is not a bot token"},
      {"IDN base address",
       {{"apikey", token}, {"baseurl", "https://b\xc3\xbc" "cher.example/bot"}},
       "telegram.baseurl: the host b\xc3\xbc" "cher.example is not ASCII; write it in its punycode form (xn--...)"},
      {"IDN proxy",
       {{"apikey", token}, {"proxy", "socks5h://u:p@b\xc3\xbc" "cher.example:1080"}},
       "telegram.proxy: the host b\xc3\xbc" "cher.example is not ASCII; write it in its punycode form"},
      {"non-ASCII path", {{"apikey", token}, {"baseurl", "https://api.example/b\xc3\xbc" "t"}}, "percent-encode them"},
      {"base address with a line break",
       {{"apikey", token}, {"baseurl", "https://api.example/bot\n"}},
       "telegram.baseurl holds a blank or a control character"},
      {"proxy port 0", {{"apikey", token}, {"proxy", "http://127.0.0.1:0"}}, "telegram.proxy names port 0"},
      {"proxy port 000 without a scheme", {{"apikey", token}, {"proxy", "proxy.example:000"}}, "names port 0"},
      {"base address port 0", {{"apikey", token}, {"baseurl", "http://[::1]:0/bot"}}, "telegram.baseurl names port 0"},
  };
  // The process id keeps test processes that run at the same time from overwriting each other's
  // file.
  const auto file = std::filesystem::temp_directory_path() / ("config_test_" + std::to_string(::getpid()) + ".json");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // readConfig opens the file. Opening it truncates what the previous row wrote. dump() escapes
    // a line break inside a value, so the slip comes back from parsing as it was typed.
    std::ofstream(file) << nlohmann::json{{"telegram", row.telegram}}.dump();
    if (!row.error) {
      EXPECT_NO_THROW(readConfig(file.string()));
      continue;
    }
    try {
      readConfig(file.string());
      // Reached only when readConfig returned normally. It records a failure without leaving the
      // loop, so the remaining rows still run and the file is still removed.
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      const std::string message = e.what();
      // Only a part is compared, which leaves the wording around it free to change.
      EXPECT_NE(message.find(row.error), std::string::npos) << message;
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
  std::filesystem::remove(file);
}

}  // namespace
