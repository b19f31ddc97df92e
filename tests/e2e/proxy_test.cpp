// The confined bot through a real forward proxy, and the environment's proxy variables ignored.
#include <gtest/gtest.h>

#include "proxyserver.h"
#include "runningbot.h"
#include "telegram/manager.h"

namespace {

constexpr const char* PASSWORD = "pr0xy-secret";

// Names a proxy variable could have; each pointing at a port where nothing listens.
std::vector<std::string> deadProxyEnv(bool withNoProxy) {
  std::vector<std::string> env = baseEnv();
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
    env.push_back(std::string(name) + "=http://127.0.0.1:9");
  // Would send everything around a configured proxy, straight to the service.
  if (withNoProxy) env.push_back("no_proxy=*");
  return env;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct ProxyRow {
  const char* name;
  ProxyServer::Kind kind;
  const char* scheme;  // of telegram.proxy
  bool https;          // the service
  bool proxyByName;    // telegram.proxy names a host of the bot's /etc/hosts: resolved before confinement, kept
  bool onlyProxyKnowsService;  // the base names a host that only the proxy resolves
  bool password;               // the proxy asks for a user and password
};

void PrintTo(const ProxyRow& row, std::ostream* out) { *out << row.name; }

class ThroughProxy : public testing::TestWithParam<ProxyRow> {};

// Every request goes through the proxy, the connections made after confinement included: a proxy
// given by name is reached at the address found before (a lookup inside would kill the bot), a
// service only the proxy can resolve is left to it (our own lookup would fail), the environment's
// variables (no_proxy among them) change nothing, and the password shows nowhere.
TEST_P(ThroughProxy, AnswersEveryRequestOverNewConnectionsToTheProxy) {
  const ProxyRow& row = GetParam();
  if (!ProxyServer::installed(row.kind)) GTEST_SKIP() << "the proxy is not installed (scripts/setup.sh)";
  ProxyServer proxy({row.kind, row.password ? "bot" : "", row.password ? PASSWORD : "",
                     row.onlyProxyKnowsService ? "127.0.0.1 quorvel-api.test\n" : ""});

  Bot bot(row.https, deadProxyEnv(true));
  std::string base = bot.api.baseUrl();
  if (row.onlyProxyKnowsService) base.replace(base.find("127.0.0.1"), 9, "quorvel-api.test");
  const std::string proxyUrl = std::string(row.scheme) + "://" + (row.password ? std::string("bot:") + PASSWORD + "@" : "") +
                               (row.proxyByName ? "quorvel-proxy.test" : "127.0.0.1") + ":" + std::to_string(proxy.port());
  BotProcess::Settings settings{bot.api.token(), base, row.https ? bot.api.caPem() : "", deadProxyEnv(true)};
  settings.telegramExtra = {{"proxy", proxyUrl}};
  // libcurl knows "localhost" by itself, without a lookup: another name.
  if (row.proxyByName) settings.hosts = "127.0.0.1 quorvel-proxy.test\n";
  bot.process = std::make_unique<BotProcess>(std::move(settings));
  bot.start();
  constexpr size_t ROUNDS = 6;
  answersRounds(bot, ROUNDS);
  bot.stop();

  // Each closed connection was followed by a new one through the proxy, which logs the service's
  // port (tinyproxy as host:port, dante as address.port) for each.
  const std::string port = std::to_string(bot.api.port());
  EXPECT_GT(occurrences(proxy.log(), (row.kind == ProxyServer::HTTP ? ":" : ".") + port), 2 * ROUNDS) << proxy.log();
  const std::string console = bot.process->console();
  EXPECT_EQ(console.find(PASSWORD), std::string::npos) << console;
  EXPECT_EQ(console.find(bot.api.token()), std::string::npos) << console;
  for (const auto& line : bot.process->logFile()) EXPECT_EQ(line.find(PASSWORD), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ThroughProxy,
    testing::Values(ProxyRow{"httpForwarding", ProxyServer::HTTP, "http", false, false, true, true},
                    ProxyRow{"httpConnect", ProxyServer::HTTP, "http", true, true, false, false},
                    ProxyRow{"socks5", ProxyServer::SOCKS5, "socks5", true, true, false, false},
                    ProxyRow{"socks5h", ProxyServer::SOCKS5, "socks5h", false, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With http_proxy and the like set, libcurl alone would send every request, the token in its request
// line, to that proxy; here nothing listens there, so a bot that obeyed them would answer nothing.
TEST(EnvironmentProxy, IsIgnored) {
  for (const bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    Bot bot(https, deadProxyEnv(false));
    bot.start();
    answersRounds(bot, 2);
    bot.stop();
  }
}

}  // namespace

namespace {

// Behind a SOCKS5 proxy a service that is gone fails at the proxy's handshake, not at a connect of
// our own: it must count as no connection all the same (the 15-minute rule, which resolves the
// service anew), and name the proxy, not say that the Bot API did not answer.
TEST(ProxyFailure, ATargetTheProxyCannotReachIsNoConnectionAndNamesTheProxy) {
  if (!ProxyServer::installed(ProxyServer::SOCKS5)) GTEST_SKIP() << "the proxy is not installed (scripts/setup.sh)";
  ProxyServer proxy({ProxyServer::SOCKS5, "", "", ""});
  std::string base;
  {
    emulator::BotApi gone;
    gone.start();
    base = gone.baseUrl();
  }
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  try {
    TelegramAPI::Manager manager("1:token", base, "", TelegramAPI::Manager::DEFAULT_CONCURRENCY, "socks5h://" + at);
    ADD_FAILURE() << "no exception";
  } catch (const TelegramAPI::TokenTestFailed& e) {
    EXPECT_TRUE(e.failure().noConnection) << e.failure().describe();
    EXPECT_EQ(e.failure().description.rfind("the proxy " + at + " can't reach the Bot API", 0), 0u)
        << e.failure().describe();
  }
}

}  // namespace
