// The real binary, confined, against the emulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "proxyserver.h"
#include "runningbot.h"

namespace {

struct TransportRow {
  const char* name;
  bool https;
  bool byName;  // the base names the host, which is resolved before confinement
};

class Transport : public testing::TestWithParam<TransportRow> {};

TEST_P(Transport, AnswersEveryQueryAndStartWhileTheServiceClosesEachConnection) {
  Bot bot(GetParam().https);
  if (GetParam().byName) {
    std::string base = bot.api.baseUrl();
    base.replace(base.find("127.0.0.1"), 9, "localhost");
    bot.process = std::make_unique<BotProcess>(
        BotProcess::Settings{bot.api.token(), base, GetParam().https ? bot.api.caPem() : "", baseEnv()});
  }
  bot.api.setCloseEvery(1);
  bot.start();
  constexpr size_t ROUNDS = 12;
  ASSERT_NO_FATAL_FAILURE(answersRounds(bot, ROUNDS));
  for (const auto& reply : bot.api.requests("sendMessage")) {
    EXPECT_EQ(reply.status, 200) << reply.answer;
    EXPECT_EQ(reply.params.at("text"), "This bot is inline only.");
  }
  EXPECT_GT(bot.api.connections(), ROUNDS);
  bot.stop();
  expectOnlyWarnAndWorseInLogFile(*bot.process);
  EXPECT_EQ(bot.process->console().find(bot.api.token()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, Transport,
                         testing::Values(TransportRow{"http", false, false}, TransportRow{"https", true, false},
                                         TransportRow{"httpsByName", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A hostile batch: every malformed update is logged and skipped, every good one answered.
TEST(BadInput, MalformedUpdatesAreSkippedAndTheRestAnswered) {
  Bot bot;
  const json user = {{"id", 7}, {"is_bot", false}, {"first_name", "Eve"}};
  const json malformed[] = {
      {{"message", {{"message_id", 1}, {"date", 1}}}},  // no chat
      {{"message", {{"message_id", "x"}, {"date", 1}, {"chat", {{"id", 1}, {"type", "private"}}}}}},
      {{"inline_query", {{"id", "q"}, {"from", user}}}},                                // no query
      {{"inline_query", {{"id", 5}, {"from", user}, {"query", "x"}, {"offset", ""}}}},  // id not a string
      {{"inline_query", nullptr}, {"callback_query", {{"id", "c"}}}},                   // no handler, no from
      {{"message",
        {{"message_id", 1},
         {"date", 1},
         {"chat", {{"id", 1}, {"type", "private"}}},
         {"text", "/start"},
         {"entities", json::array({{{"type", "bot_command"}, {"offset", 40}, {"length", 6}}})}}}},
      {{"edited_message", json::array()}},
      {{"message", "not an object"}},
  };
  size_t good = 0;
  for (int i = 0; i < 50; ++i) {
    if (i % 3 == 1) {
      bot.api.queueUpdate(malformed[(i / 3) % std::size(malformed)]);
    } else {
      bot.api.queueInlineQuery("good " + std::to_string(i));
      ++good;
    }
  }
  bot.start();
  ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", good, WAIT)) << bot.process->console();
  for (const auto& answer : bot.api.requests("answerInlineQuery")) EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(bot.api.requests("getUpdates").front().status, 200);
  bot.api.queueInlineQuery("after the bad batch");
  EXPECT_TRUE(bot.api.waitFor("answerInlineQuery", good + 1, WAIT));
  bot.stop();
  EXPECT_NE(bot.process->console().find("[ERROR] Json OutOfRange while processing Update"), std::string::npos);
}

}  // namespace

namespace {

struct StartupRow {
  std::string name;
  std::string config;  // "" = no config.json at all
  const char* fatal;   // what the one FATAL line says; HOST stands for the emulator's host:port
  bool https = false;
  int status = 1;                           // 75: may pass by itself, so a service manager tries again
  std::vector<emulator::Fault> getMe = {};  // the service's answers to the token test
  bool refusingProxy = false;  // PROXY stands for a tinyproxy that wants another password than the config's
};

// A proxy or load balancer in front of a restarting service answers with an HTML page of its own.
StartupRow htmlAnswerToGetMe(int httpStatus) {
  const std::string code = std::to_string(httpStatus);
  return {"html" + code,
          R"({"telegram": {"apikey": "TOKEN", "baseurl": "BASE"}})",
          "Test-Reqest failed! (getMe)",
          false,
          75,
          {{httpStatus, "<html><body>" + code + "</body></html>", "text/html", -1}}};
}

// Through a tinyproxy that wants the user "bot" with another password. It answers 407 to a request
// without any, 401 to a wrong one: at CONNECT (https) the proxy's own, forwarded (http) like a service's.
StartupRow throughRefusingProxy(const char* name, bool https, const char* user, const char* fatal) {
  // The service's certificate trusted, so that only the proxy can be what fails.
  StartupRow row{name,
                 std::string(R"({"telegram": {"apikey": "TOKEN", "baseurl": "BASE", )") +
                     (https ? R"("cafile": "ca.pem", )" : "") + R"("proxy": "http://)" + user + R"(PROXY"}})",
                 fatal, https};
  row.refusingProxy = true;
  return row;
}

class StartupFailure : public testing::TestWithParam<StartupRow> {};

// A configuration or a service the bot can't use stops it before confinement with one FATAL line
// and status 1 (75 when the failure may pass by itself), and never shows the token.
TEST_P(StartupFailure, StopsWithOneFatalLine) {
  const StartupRow& row = GetParam();
  if (row.refusingProxy && !ProxyServer::installed(ProxyServer::HTTP))
    GTEST_SKIP() << "the proxy is not installed (scripts/setup.sh)";
  std::unique_ptr<ProxyServer> proxy;
  if (row.refusingProxy) proxy = std::make_unique<ProxyServer>(ProxyServer::Settings{ProxyServer::HTTP, "bot", "other-password", ""});
  Bot bot(row.https);
  std::string config = row.config;
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"BASE", bot.api.baseUrl()},
        {"TOKEN", bot.api.token()},
        {"PROXY", proxy ? "127.0.0.1:" + std::to_string(proxy->port()) : ""}})
    for (size_t at; (at = config.find(from)) != std::string::npos;) config.replace(at, from.size(), to);
  for (const emulator::Fault& fault : row.getMe) bot.api.addFault("getMe", fault);
  std::filesystem::remove(bot.process->dir() / "config.json");
  if (!config.empty()) std::ofstream(bot.process->dir() / "config.json") << config;

  std::string fatal = row.fatal;
  if (const auto at = fatal.find("HOST"); at != std::string::npos)
    fatal.replace(at, 4, "127.0.0.1:" + std::to_string(bot.api.port()));

  bot.process->start();
  const auto status = bot.process->waitForExit(WAIT);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == row.status) << "wait status " << *status;
  const std::string console = bot.process->console();
  const auto logged = bot.process->logFile();
  // A directory without config.json gets no log.txt.
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& line) { return line.find("[FATAL] ") != std::string::npos; }),
            config.empty() ? 0 : 1)
      << console;
  const auto fatalAt = console.find("[FATAL] ");
  ASSERT_NE(fatalAt, std::string::npos) << console;
  EXPECT_NE(console.find(fatal, fatalAt), std::string::npos) << console;
  EXPECT_EQ(console.find("[FATAL] ", fatalAt + 1), std::string::npos) << console;
  EXPECT_EQ(console.find("new userid"), std::string::npos) << "confined before the failure";
  for (const std::string& secret : {bot.api.token(), std::string("secret-token")}) {
    EXPECT_EQ(console.find(secret), std::string::npos) << console;
    for (const std::string& line : logged) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, StartupFailure,
    testing::Values(
        StartupRow{"missing", "", "no config.json in /"},
        StartupRow{"notJson", R"({"telegram": {"apikey": "123:secret-token)", "config.json is not valid JSON"},
        StartupRow{"noTelegram", R"({"apikey": "TOKEN"})", "config.json has no object \"telegram\""},
        StartupRow{"apikeyNotString", R"({"telegram": {"apikey": 123456}})", "telegram.apikey must be a string"},
        // Accepted, it would make the bot call the service without a token and blame the service.
        StartupRow{"apikeyEmpty", R"({"telegram": {"apikey": "", "baseurl": "BASE"}})",
                   "telegram.apikey must be a string holding the bot token"},
        StartupRow{"baseurlNotString", R"({"telegram": {"apikey": "TOKEN", "baseurl": 5}})",
                   "telegram.baseurl must be a string"},
        StartupRow{"refusedToken", R"({"telegram": {"apikey": "999:secret-token", "baseurl": "BASE"}})",
                   "Test-Reqest failed! (getMe)"},
        StartupRow{"unreachable", R"({"telegram": {"apikey": "TOKEN", "baseurl": "http://127.0.0.1:1/bot"}})",
                   "Test-Reqest failed! (getMe)", false, 75},
        htmlAnswerToGetMe(500), htmlAnswerToGetMe(503), htmlAnswerToGetMe(504),
        StartupRow{"untrustedCertificate", R"({"telegram": {"apikey": "TOKEN", "baseurl": "BASE"}})",
                   "Test-Reqest failed! (getMe)", true},
        StartupRow{"proxyNotString", R"({"telegram": {"apikey": "TOKEN", "baseurl": "BASE", "proxy": 8080}})",
                   "telegram.proxy must be a string"},
        StartupRow{"proxyOfOtherKind",
                   R"({"telegram": {"apikey": "TOKEN", "baseurl": "BASE", "proxy": "ftp://u:secret-token@p"}})",
                   "the proxy must be an http://, https://, socks5:// or socks5h:// address"},
        StartupRow{"proxyNameUnknown",
                   R"({"telegram": {"apikey": "TOKEN", "baseurl": "BASE",
                                    "proxy": "socks5h://u:secret-token@quorvel-proxy.invalid:1080"}})",
                   "Test-Reqest failed! (getMe)", false, 75},
        // Neither may pass by itself: once took for a proxy name not resolved yet, status 75 for ever.
        StartupRow{"proxyWithoutHost",
                   R"({"telegram": {"apikey": "TOKEN", "baseurl": "BASE", "proxy": "http://u:secret-token@"}})",
                   "the proxy address can't be parsed"},
        StartupRow{"proxyPortOutOfRange",
                   R"({"telegram": {"apikey": "TOKEN", "baseurl": "BASE", "proxy": "socks5h://u:secret-token@127.0.0.1:65536"}})",
                   "the proxy address can't be parsed"},
        // Once a failed receive at CONNECT, as if the connection had been lost: status 75 for ever.
        throughRefusingProxy("proxyRefusesPasswordAtConnect", true, "bot:secret-token@",
                             "no answer from the Bot API: the proxy refused the user name and password (HTTP 401)"),
        throughRefusingProxy("proxyWantsPasswordAtConnect", true, "",
                             "no answer from the Bot API: the proxy refused the user name and password (HTTP 407)"),
        throughRefusingProxy("proxyWantsPasswordForRequest", false, "",
                             "no answer from the Bot API: the proxy refused the user name and password (HTTP 407)"),
        throughRefusingProxy("proxyRefusesPasswordForRequest", false, "bot:secret-token@",
                             "(getMe) HTTP 401, not a Bot API answer from HOST"),
        StartupRow{"unreadableCaFile",
                   R"({"telegram": {"apikey": "TOKEN", "baseurl": "BASE", "cafile": "missing.pem"}})",
                   "can't read the CA file missing.pem", true},
        StartupRow{"getMeWithoutIsBot",
                   R"({"telegram": {"apikey": "TOKEN", "baseurl": "BASE"}})",
                   "(getMe) HTTP 200, not a Bot API answer from HOST (it has no is_bot)",
                   false,
                   1,
                   {{200, R"({"ok":true,"result":{"id":5,"first_name":"Q","username":"q_bot"}})"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Writing to a console nobody reads raises SIGPIPE, whose default would end the bot silently.
TEST(Console, AConsoleThatWentAwayDoesNotStopTheBot) {
  Bot bot;
  bot.process = std::make_unique<BotProcess>(
      BotProcess::Settings{bot.api.token(), bot.api.baseUrl(), "", baseEnv(), /*consoleClosed=*/true});
  bot.process->start();
  ASSERT_TRUE(bot.api.waitForPoll(WAIT));
  bot.api.queueInlineQuery("still here");
  EXPECT_TRUE(bot.api.waitFor("answerInlineQuery", 1, WAIT));
  bot.process->signal(SIGINT);
  const auto status = bot.process->waitForExit(seconds(5));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

}  // namespace
