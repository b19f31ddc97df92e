#include <curl/curl.h>

#include <functional>

#include "common/client.h"
#include "testcert.h"

using TelegramAPI::Exception;
using TelegramAPI::json;
using TelegramAPI::Manager;
using testsupport::LogCapture;
using testsupport::ManagerTest;

namespace {

class CoreTest : public ManagerTest {};

TEST_F(CoreTest, TokenTestKeepsTheBotAccountAndAddressesFollowTheGivenBase) {
  EXPECT_EQ(manager->getBotUser().username, "quorvel_test_bot");
  EXPECT_TRUE(manager->getBotUser().is_bot);
  json result;
  ASSERT_TRUE(request("getMe", result));
  // A given base replaces the default one whole: no second "bot" segment.
  EXPECT_EQ(api.requests("getMe").back().path, "/bot" + api.token() + "/getMe");
  EXPECT_EQ(api.requests("getMe").back().httpMethod, "POST");
}

// The DEBUG line shows the method path and at most 45 bytes of the body.
TEST_F(CoreTest, DebugLineCutsTheBodyAfter45Bytes) {
  const std::string body45(45, 'x');
  struct Row {
    std::string post;
    std::string line;
  };
  const Row rows[] = {
      {"", "request called: getMe "},
      {body45, "request called: getMe " + body45},
      {body45 + "y", "request called: getMe " + body45 + "..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.post.size());
    log.clear();
    json result;
    request("getMe", result, row.post, true);
    EXPECT_EQ(log.lines("DEBUG"), std::vector<std::string>{row.line});
  }
  log.clear();
  json result;
  request("getMe", result, body45, false);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(CoreTest, EnvelopeOkWithoutResultGivesNullAndARefusalLeavesTheResult) {
  api.addFault("getMe", {200, R"({"ok":true})"});
  json result = 7;
  EXPECT_TRUE(request("getMe", result));
  EXPECT_TRUE(result.is_null());

  api.setRefusal("getMe", 400, "Bad Request: nope");
  result = "kept";
  EXPECT_FALSE(request("getMe", result));
  EXPECT_EQ(result, "kept");
  EXPECT_EQ(manager->lastFailure().kind, TelegramAPI::Failure::REFUSED);
  EXPECT_EQ(manager->lastFailure().errorCode, 400);
  EXPECT_EQ(manager->lastFailure().description, "Bad Request: nope");
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(CoreTest, TransportFailureWritesOneWarnWithThePathAndNeverTheToken) {
  api.stop();
  json result = "kept";
  EXPECT_FALSE(request("getUpdates?offset=3", result, "a=b", true));
  EXPECT_EQ(result, "kept");
  EXPECT_EQ(manager->lastFailure().kind, TelegramAPI::Failure::TRANSPORT);
  const auto warnings = log.lines("WARN ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Telegram API request failed: getUpdates?offset=3 ", 0), 0u) << warnings[0];
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(api.token()), std::string::npos) << line;
}

// The general synchronous call reports every ending as an Outcome, as a completion gets it: no JSON
// error leaves it, and lastFailure() says the same.
TEST_F(CoreTest, CallGivesTheOutcomeOfAnyMethod) {
  using TelegramAPI::Failure;
  struct Row {
    const char* name;
    std::function<void()> fault;
    bool ok;
    Failure::Kind kind;
    Failure::Transport transport;
    size_t warnings;
  };
  const Row rows[] = {
      {"answered", [] {}, true, Failure::NONE, Failure::Transport::NONE, 0},
      {"refused", [&] { api.setRefusal("getMe", 401, "Unauthorized"); }, false, Failure::REFUSED,
       Failure::Transport::NONE, 0},
      {"not the envelope", [&] { api.addFault("getMe", {200, "<html>"}); }, false, Failure::MALFORMED,
       Failure::Transport::NONE, 1},
      {"over 1 MiB", [&] { api.addFault("getMe", {200, std::string((1 << 20) + 1, ' ')}); }, false,
       Failure::TRANSPORT, Failure::Transport::TOO_LARGE, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log.clear();
    row.fault();
    const TelegramAPI::Outcome outcome = manager->call("getMe");
    EXPECT_EQ(outcome.ok, row.ok);
    if (row.ok) {
      EXPECT_EQ(outcome.result.at("username"), "quorvel_test_bot");
    }
    EXPECT_EQ(outcome.failure.kind, row.kind);
    EXPECT_EQ(outcome.failure.transport, row.transport);
    EXPECT_EQ(manager->lastFailure().kind, row.kind);
    EXPECT_EQ(log.lines("WARN ").size(), row.warnings);
  }
}

// A service that takes a request and never answers must not hold the bot: the call ends at its
// deadline (10 s), which libcurl keeps as a timer the transfer loop has to act on.
TEST_F(CoreTest, ACallNeverAnsweredEndsAtItsDeadline) {
  api.holdAnswers("getMe");
  const TelegramAPI::Outcome outcome = manager->call("getMe");
  EXPECT_EQ(outcome.failure.kind, TelegramAPI::Failure::TRANSPORT);
  EXPECT_EQ(outcome.failure.transport, TelegramAPI::Failure::Transport::TIMED_OUT);
  // The request went out: a service that stalls is there, and is not to be left for another address.
  EXPECT_FALSE(outcome.failure.noConnection);
  api.releaseAnswers("getMe");
}

TEST_F(CoreTest, EscapeEncodesEverythingButUnreservedCharacters) {
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"x=1&y=2", "x%3D1%26y%3D2"},
      {"1+1", "1%2B1"},  // a form body would read a space
      {"100%", "100%25"},
      {"é", "%C3%A9"},
      {"{\"k\":[1]}", "%7B%22k%22%3A%5B1%5D%7D"},
      {std::string("a\0b", 3), "a%00b"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(manager->escape(in), out) << in;
}

TEST(TokenTest, ARefusedTokenThrowsAndNamesGetMe) {
  LogCapture log;
  emulator::BotApi api;
  api.start();
  struct Row {
    const char* name;
    std::string token;
  };
  const Row rows[] = {{"unknown token", "999:unknown"}, {"malformed token", "garbage"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      Manager manager(row.token, api.baseUrl());
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Test-Reqest failed!");
      EXPECT_STREQ(e.whatCall(), "getMe");
    }
  }
  EXPECT_TRUE(log.lines("WARN ").empty());  // a refusal is not a transport failure
}

TEST(TokenTest, AnUnreachableServiceThrowsAfterOneWarning) {
  LogCapture log;
  std::string base;
  {
    emulator::BotApi api;
    api.start();
    base = api.baseUrl();
  }
  EXPECT_THROW(Manager("123:abc", base), Exception);
  EXPECT_EQ(log.lines("WARN ").size(), 1u);
}

TEST(TokenTest, ANamedCaFileThatCannotBeReadStopsTheConstruction) {
  LogCapture log;
  emulator::BotApi api;
  api.start();
  EXPECT_THROW(Manager(api.token(), api.baseUrl(), "/nonexistent/ca.pem"), Exception);
}

// A child whose /etc/hosts names the test host: the name is resolved once, and later connections go
// to those addresses even after the name has moved to 127.0.0.2, where nothing listens. Fails if
// keepResolvedAddresses pins nothing: libcurl, told to forget names at once, looks the name up again
// for the new connection and is refused. A name that no longer resolves can't be kept.
TEST(ResolveTest, ANamedHostKeepsTheAddressesItWasFirstResolvedTo) {
  LogCapture log;
  emulator::BotApi api;
  api.start();
  api.setCloseEvery(1);  // every request on a new connection, which needs the address again
  const auto hosts = std::filesystem::path(testing::TempDir()) / ("hosts_" + std::to_string(::getpid()));
  const auto nameIn = [&hosts](const std::string& line) { std::ofstream(hosts) << line; };
  nameIn("127.0.0.1 quorvel-api.test\n");
  const auto status = testsupport::inPrivateHosts(
      hosts,
      [&] {
        const std::string base = "http://quorvel-api.test:" + std::to_string(api.port()) + "/bot";
        Manager kept(api.token(), base);
        Manager unresolvable(api.token(), base);
        TelegramAPI::ManagerTestAccess::forgetNamesAtOnce(kept);
        kept.keepResolvedAddresses();
        nameIn("127.0.0.2 quorvel-api.test\n");
        json result;
        if (!TelegramAPI::ManagerTestAccess::request(kept, "getMe", result, "", false)) return 1;
        nameIn("");
        try {
          unresolvable.keepResolvedAddresses();
          return 2;
        } catch (const Exception& e) {
          return std::string(e.what()).starts_with("can't resolve quorvel-api.test") ? 0 : 3;
        }
      },
      testsupport::WAIT);
  std::filesystem::remove(hosts);
  ASSERT_TRUE(status.has_value()) << "the child still ran";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << "wait status " << *status << " (exit 1: the moved name was followed, 2: an unresolvable name was kept)";
  EXPECT_EQ(api.count("getMe"), 3u);
}

using HttpsTest = testsupport::OverHttps<ManagerTest>;

TEST_F(HttpsTest, RequestsVerifyAgainstTheNamedCa) {
  json result;
  EXPECT_TRUE(request("getMe", result, "", true));
  EXPECT_EQ(result["username"], "quorvel_test_bot");
  api.setRefusal("getMe", 401, "Unauthorized");
  EXPECT_FALSE(request("getMe", result));
  api.addFault("getMe", {502, "<html></html>", "text/html"});
  EXPECT_FALSE(request("getMe", result));
  EXPECT_EQ(manager->lastFailure().kind, TelegramAPI::Failure::MALFORMED);
}

TEST_F(HttpsTest, CertificatesAreLoadedOnceAndNotReadAgain) {
  // A new connection after the CA file is gone still verifies: the bundle lives in memory.
  std::filesystem::remove(ca);
  api.setCloseEvery(1);
  json result;
  EXPECT_TRUE(request("getMe", result));
  EXPECT_TRUE(request("getMe", result));
  EXPECT_GE(api.connections(), 2u);
}

TEST_F(HttpsTest, AnUntrustedCertificateIsATransportFailure) {
  EXPECT_THROW(Manager(api.token(), api.baseUrl()), Exception);
  const auto warnings = log.lines("WARN ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("getMe"), std::string::npos);
}

}  // namespace
