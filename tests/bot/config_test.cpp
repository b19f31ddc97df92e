// The slips of an operator in config.json once restarted the bot every 10 s for ever (libcurl's
// "bad URL" and a connection to port 0 look like a service that may come back): each is a
// configuration error that says what to fix, and none shows the token.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "config.h"
#include "configkeys.h"
#include "jsonexcerpt.h"

namespace {

using nlohmann::json;

const std::string TOKEN = "123456:AAHk-secret_PART";

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Whether the text is well-formed UTF-8: the JSON library refuses to write one that is not.
bool wellFormed(const std::string& text) {
  try {
    (void)json(text).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

TEST(ReadConfig, TokenAndAddressSlipsAreConfigurationErrorsThatSayWhatToFix) {
  struct Row {
    const char* name;
    nlohmann::json telegram;
    const char* error;  // a part of the message; nullptr when the configuration is good
  };
  const std::string token = "123456:AAHk-secret_PART";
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
       "telegram.baseurl: the host \"b\xc3\xbc" "cher.example\" is not ASCII; write it in its punycode form (xn--...)"},
      {"IDN proxy",
       {{"apikey", token}, {"proxy", "socks5h://u:p@b\xc3\xbc" "cher.example:1080"}},
       "telegram.proxy: the host \"b\xc3\xbc" "cher.example\" is not ASCII; write it in its punycode form"},
      {"non-ASCII path", {{"apikey", token}, {"baseurl", "https://api.example/b\xc3\xbc" "t"}}, "percent-encode them"},
      {"base address with a line break",
       {{"apikey", token}, {"baseurl", "https://api.example/bot\n"}},
       "telegram.baseurl holds a blank or a control character"},
      {"proxy port 0", {{"apikey", token}, {"proxy", "http://127.0.0.1:0"}}, "telegram.proxy names port 0"},
      {"proxy port 000 without a scheme", {{"apikey", token}, {"proxy", "proxy.example:000"}}, "names port 0"},
      {"base address port 0", {{"apikey", token}, {"baseurl", "http://[::1]:0/bot"}}, "telegram.baseurl names port 0"},
  };
  const auto file = std::filesystem::temp_directory_path() / ("config_test_" + std::to_string(::getpid()) + ".json");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(file) << nlohmann::json{{"telegram", row.telegram}}.dump();
    if (!row.error) {
      EXPECT_NO_THROW(readConfig(file.string()));
      continue;
    }
    try {
      readConfig(file.string());
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(row.error), std::string::npos) << message;
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
  std::filesystem::remove(file);
}

// A config.json that is not a regular file once aborted the bot (a directory) or held it for ever
// without a line (a FIFO): each is a configuration error naming what the file is, and no open or
// read waits.
TEST(ReadConfig, OnlyARegularFileOfAtMostAMebibyteIsRead) {
  const auto dir = std::filesystem::temp_directory_path() / ("config_kinds_" + std::to_string(::getpid()));
  const auto file = dir / "config.json";
  const std::string good = json{{"telegram", {{"apikey", TOKEN}}}}.dump();
  int writer = -1;  // a FIFO's writer that never closes: a read would wait for ever
  struct Row {
    const char* name;
    std::function<void()> make;
    const char* error;  // a part of the message; nullptr when the file is read
  };
  const Row rows[] = {
      {"a regular file", [&] { std::ofstream(file) << good; }, nullptr},
      {"a link to one", [&] {
         std::ofstream(dir / "real.json") << good;
         std::filesystem::create_symlink(dir / "real.json", file);
       }, nullptr},
      {"exactly 1 MiB", [&] { std::ofstream(file) << good << std::string(MAX_CONFIG_BYTES - good.size(), ' '); },
       nullptr},
      {"a byte more", [&] { std::ofstream(file) << good << std::string(MAX_CONFIG_BYTES + 1 - good.size(), ' '); },
       "config.json is larger than 1 MiB"},
      {"missing", [] {}, "can't open " },
      {"a directory", [&] { std::filesystem::create_directory(file); },
       "config.json is a directory, not a regular file"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "config.json is a FIFO, not a regular file"},
      {"a FIFO with a writer", [&] {
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         writer = ::open(file.c_str(), O_RDWR);
         ASSERT_GE(writer, 0);
         ASSERT_EQ(::write(writer, "{", 1), 1);
       }, "config.json is a FIFO, not a regular file"},
      {"a socket", [&] {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         file.string().copy(address.sun_path, sizeof address.sun_path - 1);
         ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(s);
       }, "config.json is a socket, not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::create_directory(dir);
    row.make();
    try {
      const Config config = readConfig(file.string());
      EXPECT_EQ(row.error, nullptr) << "read";
      EXPECT_EQ(config.token, TOKEN);
    } catch (const ConfigError& e) {
      ASSERT_NE(row.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(row.error), std::string::npos) << e.what();
    }
    if (writer >= 0) ::close(writer);
    writer = -1;
    std::filesystem::remove_all(dir);
  }
}

// A message once showed the token where it was pasted by mistake (a value of the wrong kind, a title,
// a key, an address): it shows neither the token, nor its secret part, nor the start of the secret
// where an excerpt cut it.
TEST(ParseConfig, AMessageNeverShowsTheTokenWhereverItWasPasted) {
  const std::string quoted = "\"" + TOKEN + "\"";
  const std::string secret = TOKEN.substr(TOKEN.find(':') + 1);
  struct Row {
    const char* name;
    std::string inTelegram;  // after the apikey
    std::string atTop;       // after "telegram"
    const char* error;       // a part of the message (or of a warning when the configuration is taken)
  };
  const Row rows[] = {
      {"as a webhook's url", R"(, "webhook": {"url": {"a": )" + quoted + "}}", "", "url must be a string"},
      {"as the concurrency", R"(, "concurrency": )" + quoted, "", "concurrency must"},
      {"as a style's title", "", R"(, "fonts": [)" + quoted + "]", "no style is called"},
      {"in the base address", R"(, "baseurl": "https://api.telegram.org:0/bot)" + TOKEN + "\"", "", "baseurl"},
      {"cut by the excerpt", R"(, "concurrency": [")" + std::string(43, 'x') + TOKEN + "\"]", "", "concurrency must"},
      {"only its secret", "", R"(, "log": {"level": )" + ("\"" + secret + "\"}"), "log.level must"},
      {"as an unknown key", R"(, )" + quoted + ": 1", "", "unknown key"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = R"({"telegram": {"apikey": ")" + TOKEN + "\"" + row.inTelegram + "}" + row.atTop + "}";
    std::string said;
    try {
      for (const std::string& line : parseConfig(text).unknownKeys) said += line;
    } catch (const ConfigError& e) {
      said = e.what();
    }
    EXPECT_NE(said.find(row.error), std::string::npos) << said;
    EXPECT_EQ(said.find(secret.substr(0, 4)), std::string::npos) << said;
  }
}

// A value named in a message once was the whole of it, written by the JSON library: a deeply nested
// one overflowed the stack, a long one made a line of a megabyte. A message shows an excerpt: short,
// well-formed UTF-8 whatever it cut, nothing in it that turns or breaks the line. Deeper than the parser
// takes, the text is refused before any value is looked at.
TEST(ReadConfig, AMessageShowsAShortWellFormedExcerptOfTheValue) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string deeper = std::string(100000, '[') + std::string(100000, ']');
  const std::string url = "\"https://bot.example.com/q\"";
  struct Row {
    const char* name;
    std::string inTelegram;  // after the apikey
    std::string atTop;       // after "telegram"
    const char* error;       // a part of the message
  };
  const Row rows[] = {
      {"past the parser's depth", "", R"(, "fonts": )" + deeper, "more than 256 levels deep"},
      {"a number past a double's range", R"(, "concurrency": 1e999)", "", "config.json is not valid JSON"},
      {"past the parser's count", "", R"(, "fonts": [0)" + repeated(",0", 500000) + "]", "more than 500000 values"},
      {"deep fonts", "", R"(, "fonts": )" + deep, "fonts must"},
      {"deep title", "", R"(, "fonts": [)" + deep + "]", "fonts must"},
      {"deep concurrency", R"(, "concurrency": )" + deep, "", "concurrency must"},
      {"deep log level", "", R"(, "log": {"level": )" + deep + "}", "log.level must"},
      {"deep webhook url", R"(, "webhook": {"url": )" + deep + "}", "", "url must"},
      {"deep max_connections", R"(, "webhook": {"url": )" + url + R"(, "max_connections": )" + deep + "}", "",
       "max_connections must"},
      {"a long title", "", R"(, "fonts": [")" + std::string(1 << 20, 'B') + "\"]", "no style is called \"BBBB"},
      {"a long title in two-byte letters", "", R"(, "fonts": [")" + repeated("\xd0\x96", 100) + "\"]",
       "no style is called \"\xd0\x96"},
      {"a title of three-byte letters", "", R"(, "fonts": ["x)" + repeated("\xe2\x82\xac", 100) + "\"]",
       "no style is called \"x\xe2\x82\xac"},
      {"a title of four-byte letters", "", R"(, "fonts": ["xy)" + repeated("\xf0\x9d\x90\x80", 100) + "\"]",
       "no style is called \"xy\xf0\x9d\x90\x80"},
      {"a title turned right to left", "", R"(, "fonts": ["Bold\u202eeman"])",
       "no style is called \"Bold\\u202eeman\""},
      {"a title with a line break", "", R"(, "fonts": ["Bold\n[FATAL] forged"])", "\"Bold\\n[FATAL] forged\""},
      {"a long listen address", R"(, "webhook": {"url": )" + url + R"(, "listen": ")" + std::string(5000, '1') + "\"}",
       "", "listen must be host:port"},
      {"a long url", R"(, "webhook": {"url": "http://)" + std::string(5000, 'h') + "\"}", "",
       "url must be the https://"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = R"({"telegram": {"apikey": ")" + TOKEN + "\"" + row.inTelegram + "}" + row.atTop + "}";
    try {
      parseConfig(text);
      ADD_FAILURE() << "taken";
    } catch (const ConfigError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(row.error), std::string::npos) << message;
      EXPECT_LT(message.size(), 600u) << message;
      EXPECT_TRUE(wellFormed(message)) << message;
      EXPECT_EQ(message.find("\xe2\x80\xae"), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

// The excerpt itself: what is shown whole, where a longer value is cut (at a character or an escape,
// never inside one), and a value far deeper or wider than what is shown costing no more than that.
TEST(JsonExcerpt, ShowsAtMostSixtyBytesCutAtACharacter) {
  json deepest = json::array();
  json* inner = &deepest;
  for (int i = 0; i < 200000; ++i) inner = &inner->emplace_back(json::array());
  const json wide(100000, 0);
  struct Row {
    const char* name;
    json value;
    std::string shown;
  };
  const Row rows[] = {
      {"a number", 4.5, "4.5"},
      {"a short value whole", {{"a", {1, true, nullptr}}, {"b\n", ""}}, R"({"a":[1,true,null],"b\n":""})"},
      {"exactly sixty bytes", std::string(58, 'a'), '"' + std::string(58, 'a') + '"'},
      {"one more, cut", std::string(59, 'a'), '"' + std::string(56, 'a') + "..."},
      {"two-byte letters", repeated("\xd0\x96", 40), '"' + repeated("\xd0\x96", 28) + "..."},
      {"three-byte letters", repeated("\xe2\x82\xac", 40), '"' + repeated("\xe2\x82\xac", 18) + "..."},
      {"four-byte letters", repeated("\xf0\x9d\x90\x80", 40), '"' + repeated("\xf0\x9d\x90\x80", 14) + "..."},
      {"an escape is not cut", std::string(55, 'a') + "\xe2\x80\xae" + "b", '"' + std::string(55, 'a') + "..."},
      {"escapes", "q\"b\\s\t\x01\x7f\xc2\x85", R"("q\"b\\s\t\u0001\u007f\u0085")"},
      {"what turns or breaks a line", "\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9",
       R"("\u2028\u2029\u202a\u202e\u2066\u2069")"},
      {"their neighbours stay", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xc2\xa0",
       "\"\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xc2\xa0\""},
      {"200 000 deep", std::move(deepest), std::string(57, '[') + "..."},
      {"100 000 wide", wide, "[" + repeated("0,", 28) + "..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(jsonExcerpt(row.value), row.shown);
  }
  // A text from the command line may not be UTF-8: its bad bytes are U+FFFD, so the line is.
  EXPECT_EQ(stringExcerpt("Bo\xffld\xe2\x82"), "\"Bo\xef\xbf\xbdld\xef\xbf\xbd\xef\xbf\xbd\"");
}

// A typo or a key at the wrong level once left its default in force without a word: each key the bot
// does not know is a line naming it and the known key a slip away, at whichever level that is.
TEST(ParseConfig, AKeyTheBotDoesNotKnowIsNamedWithTheKnownOneClosestToIt) {
  struct Row {
    const char* name;
    json telegram;  // beside the apikey
    json document;  // beside "telegram"
    std::vector<std::string> lines;
  };
  json many = json::object();
  for (int i = 0; i < 22; ++i) many["key" + std::to_string(i)] = i;
  const Row rows[] = {
      {"every known key", {{"baseurl", "http://127.0.0.1:1/bot"}, {"cafile", "ca.pem"}, {"concurrency", 2},
        {"proxy", ""}, {"webhook", {{"url", "https://bot.example.com/q"}, {"listen", "127.0.0.1:1"}, {"secret", "s"},
        {"max_connections", 1}, {"reply_in_response", true}}}},
       {{"log", {{"level", "info"}}}, {"fonts", "all"}}, {}},
      {"a letter left out", json::object(), {{"font", "all"}},
       {R"(config.json: unknown key "font" at the top level, ignored; did you mean "fonts"?)"}},
      {"a letter left out in telegram", {{"concurency", 4}}, json::object(),
       {R"(config.json: unknown key "concurency" in telegram, ignored; did you mean "concurrency"?)"}},
      {"two letters swapped", json::object(), {{"log", {{"levle", "warn"}}}},
       {R"(config.json: unknown key "levle" in log, ignored; did you mean "level"?)"}},
      {"a letter changed in the webhook", {{"webhook", {{"url", "https://bot.example.com/q"}, {"secrat", "s"}}}},
       json::object(), {R"(config.json: unknown key "secrat" in telegram.webhook, ignored; did you mean "secret"?)"}},
      {"fonts inside telegram", {{"fonts", "all"}}, json::object(),
       {R"(config.json: unknown key "fonts" in telegram, ignored; did you mean "fonts" at the top level?)"}},
      {"proxy at the top level", json::object(), {{"proxy", "http://p.example:3128"}},
       {R"(config.json: unknown key "proxy" at the top level, ignored; did you mean "proxy" in telegram?)"}},
      {"another case", {{"ApiKey", "x"}}, json::object(),
       {R"(config.json: unknown key "ApiKey" in telegram, ignored; did you mean "apikey"?)"}},
      {"two edits", {{"cncurrncy", 4}}, json::object(),
       {R"(config.json: unknown key "cncurrncy" in telegram, ignored; did you mean "concurrency"?)"}},
      {"two letters swapped and one left out", {{"cocnurrenc", 4}}, json::object(),
       {R"(config.json: unknown key "cocnurrenc" in telegram, ignored; did you mean "concurrency"?)"}},
      {"three edits: none is close", {{"cncrrncy", 4}}, json::object(),
       {R"(config.json: unknown key "cncrrncy" in telegram, ignored)"}},
      {"a short key, all of it changed", json::object(), {{"fo", 1}},
       {R"(config.json: unknown key "fo" at the top level, ignored)"}},
      {"a key of another program", json::object(), {{"comment", "mine"}},
       {R"(config.json: unknown key "comment" at the top level, ignored)"}},
      {"a long key, shown in part", json::object(), {{std::string(100000, 'k'), 1}},
       {"config.json: unknown key \"" + std::string(56, 'k') + "... at the top level, ignored"}},
      {"a key that turns the line", json::object(), {{"a\xe2\x80\xae" "b", 1}},
       {R"(config.json: unknown key "a\u202eb" at the top level, ignored)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json telegram = row.telegram;
    telegram["apikey"] = TOKEN;
    json document = row.document;
    document["telegram"] = telegram;
    EXPECT_EQ(parseConfig(document.dump()).unknownKeys, row.lines);
  }
  // Many: a line for each of the first twenty, then one that counts the rest.
  json document = many;
  document["telegram"] = {{"apikey", TOKEN}};
  const auto lines = parseConfig(document.dump()).unknownKeys;
  ASSERT_EQ(lines.size(), MAX_UNKNOWN_KEYS + 1);
  EXPECT_EQ(lines.back(), "config.json: 2 more unknown keys, ignored");
}

}  // namespace
