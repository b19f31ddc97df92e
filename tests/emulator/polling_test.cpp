// The long poll of getUpdates, over HTTP and HTTPS, and what HTTPS itself must get right.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "fixture.h"
#include "testcert.h"

namespace emutest {
namespace {

using namespace std::chrono_literals;

emulator::Options optionsFor(bool https, const emulator::TestCertificates& certs) {
  emulator::Options o;
  o.https = https;
  o.certPem = certs.certPem;
  o.keyPem = certs.keyPem;
  return o;
}

class PollTest : public ::testing::TestWithParam<bool> {
 protected:
  PollTest()
      : certs(GetParam() ? emulator::makeTestCertificates() : emulator::TestCertificates{}),
        api(optionsFor(GetParam(), certs)),
        client(certs.caPem),
        poller(certs.caPem) {}
  void SetUp() override { api.start(); }

  std::string url(const std::string& methodAndQuery) const {
    return api.baseUrl() + api.token() + "/" + methodAndQuery;
  }
  std::vector<int64_t> ids(const std::string& query) {
    json j = client.get(url("getUpdates?" + query)).json();
    EXPECT_EQ(j["ok"], true) << j;
    std::vector<int64_t> out;
    for (const json& u : j["result"]) out.push_back(u["update_id"].get<int64_t>());
    return out;
  }
  // A poll on its own thread, with its own connection.
  std::future<Reply> pollAsync(const std::string& query) {
    return std::async(std::launch::async, [this, query] { return poller.get(url("getUpdates?" + query)); });
  }

  emulator::TestCertificates certs;
  emulator::BotApi api;
  Client client;
  Client poller;
};

INSTANTIATE_TEST_SUITE_P(Schemes, PollTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

// Catches a poll answered at once instead of held, a held poll that blocks other requests, and a queued
// update that does not wake it.
TEST_P(PollTest, HeldUntilAnUpdateIsQueued) {
  auto poll = pollAsync("timeout=10&offset=1");
  ASSERT_TRUE(api.waitForPoll(5s));
  EXPECT_EQ(client.get(url("getMe")).status, 200);  // served while the poll is held
  api.queueMessage("/start@quorvel_test_bot now", 77);
  Reply r = poll.get();
  ASSERT_EQ(r.code, CURLE_OK);
  json j = r.json();
  ASSERT_EQ(j["ok"], true) << r.body;
  ASSERT_EQ(j["result"].size(), 1u);
  const json& m = j["result"][0]["message"];
  EXPECT_EQ(j["result"][0]["update_id"], 1);
  EXPECT_EQ(m["text"], "/start@quorvel_test_bot now");
  EXPECT_EQ(m["chat"]["id"], 77);
  EXPECT_EQ(m["entities"], (json{{{"type", "bot_command"}, {"offset", 0}, {"length", 23}}}));
}

TEST_P(PollTest, EndsEmptyAtItsTimeout) {
  EXPECT_EQ(client.get(url("getUpdates?timeout=1")).json(), (json{{"ok", true}, {"result", json::array()}}));
  EXPECT_EQ(client.get(url("getUpdates?timeout=-3")).json(), (json{{"ok", true}, {"result", json::array()}}));
}

// Catches confirmed updates sent again, unconfirmed ones dropped, and limit not applied or not clamped.
TEST_P(PollTest, OffsetConfirmsAndLimitCaps) {
  for (int i = 0; i < 5; ++i) api.queueInlineQuery("q" + std::to_string(i));
  EXPECT_EQ(ids(""), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ids("limit=2"), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(ids("limit=0"), (std::vector<int64_t>{1}));
  EXPECT_EQ(ids("limit=1000"), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(api.confirmedOffset(), 0);
  EXPECT_EQ(ids("offset=3&limit=2"), (std::vector<int64_t>{3, 4}));
  EXPECT_EQ(api.confirmedOffset(), 3);
  EXPECT_EQ(api.pendingUpdates(), 3u);
  EXPECT_EQ(ids("offset=1"), (std::vector<int64_t>{3, 4, 5}));  // an older offset brings nothing back
  EXPECT_EQ(ids("offset=-1"), (std::vector<int64_t>{5}));       // from the end; the rest is forgotten
  EXPECT_EQ(ids("offset=6"), (std::vector<int64_t>{}));
  EXPECT_EQ(api.pendingUpdates(), 0u);
  // Ids go on after the highest one given explicitly.
  EXPECT_EQ(api.queueUpdate({{"update_id", 40}, {"message", {{"text", "x"}}}}), 40);
  EXPECT_EQ(api.queueMessage("next"), 41);
  EXPECT_EQ(ids("offset=6"), (std::vector<int64_t>{40, 41}));
}

TEST_P(PollTest, SecondPollEndsTheFirstWithConflict) {
  auto first = pollAsync("timeout=10");
  ASSERT_TRUE(api.waitForPoll(5s));
  EXPECT_EQ(client.get(url("getUpdates")).json()["ok"], true);
  EXPECT_EQ(
      first.get().json(),
      (json{{"ok", false},
            {"error_code", 409},
            {"description",
             "Conflict: terminated by other getUpdates request; make sure that only one bot instance is running"}}));
}

// Catches a stop() that waits out a held poll: the poller's own time-out (10 s) is far below the poll's 50 s.
TEST_P(PollTest, StopWakesAHeldPoll) {
  auto poll = pollAsync("timeout=50");
  ASSERT_TRUE(api.waitForPoll(5s));
  api.stop();
  EXPECT_NE(poll.get().code, CURLE_OPERATION_TIMEDOUT);
}

class UpdateQueueTest : public BotApiTest {
 protected:
  // The ids a poll gets; the poll must succeed.
  std::vector<int64_t> ids(const std::string& query) {
    json j = client.get(url("getUpdates?" + query)).json();
    EXPECT_EQ(j["ok"], true) << j;
    std::vector<int64_t> out;
    for (const json& u : j["result"]) out.push_back(u["update_id"].get<int64_t>());
    return out;
  }
  // The kind of each update a poll gets.
  std::vector<std::string> kinds(const std::string& query) {
    json j = client.get(url("getUpdates?" + query)).json();
    EXPECT_EQ(j["ok"], true) << j;
    std::vector<std::string> out;
    for (const json& u : j["result"])
      for (const auto& [key, value] : u.items())
        if (key != "update_id") out.push_back(key);
    return out;
  }
};

// Catches a future offset taken as a confirmation (the updates would be lost) or as an empty queue (the
// client would never learn its mistake), and the edge of "more than 10" off by one.
TEST_F(UpdateQueueTest, AnOffsetInTheFutureAnswersFromTheOldestAndConfirmsNothing) {
  for (int i = 0; i < 3; ++i) api.queueMessage("m");
  EXPECT_EQ(ids("offset=2"), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(ids("offset=14"), (std::vector<int64_t>{2, 3}));  // 3 + 11
  EXPECT_EQ(api.confirmedOffset(), 2);
  EXPECT_EQ(api.pendingUpdates(), 2u);
  EXPECT_EQ(ids("offset=13"), (std::vector<int64_t>{}));  // 3 + 10 is not in the future yet
  EXPECT_EQ(api.confirmedOffset(), 13);
  EXPECT_EQ(api.pendingUpdates(), 0u);
}

// Catches ids that cannot restart lower, and a client's old offset confirming the new update: the
// service answers it on every poll until the client asks from past it.
TEST_F(UpdateQueueTest, IdsRestartLowerAfterAQuietWeek) {
  api.setNextUpdateId(1000);
  EXPECT_EQ(api.queueMessage("before"), 1000);
  EXPECT_EQ(ids("offset=1"), (std::vector<int64_t>{1000}));
  EXPECT_EQ(ids("offset=1001"), (std::vector<int64_t>{}));
  api.setNextUpdateId(5);
  EXPECT_EQ(api.queueMessage("after"), 5);
  EXPECT_EQ(api.queueMessage("next"), 6);
  for (int poll = 0; poll < 2; ++poll) EXPECT_EQ(ids("offset=1001"), (std::vector<int64_t>{5, 6}));
  EXPECT_EQ(api.confirmedOffset(), 1001);
  EXPECT_EQ(ids("offset=7"), (std::vector<int64_t>{}));
  EXPECT_EQ(api.confirmedOffset(), 7);
  EXPECT_EQ(api.pendingUpdates(), 0u);
}

// Catches kinds delivered that the client did not ask for, a list forgotten by the next poll that gives
// none, an empty list not meaning the default, and kinds dropped that were asked for.
TEST_F(UpdateQueueTest, AllowedUpdatesChooseTheKindsDelivered) {
  auto queue = [this](const std::vector<std::string>& list) {
    for (const std::string& kind : list) api.queueUpdate({{kind, {{"text", "x"}}}});
  };
  const std::string asked = enc(R"(["message","inline_query"])");
  EXPECT_TRUE(api.allowedUpdates().is_null());
  queue({"message", "edited_message", "chat_member", "oddity"});
  EXPECT_EQ(kinds(""), (std::vector<std::string>{"message", "edited_message", "oddity"}));

  EXPECT_EQ(kinds("allowed_updates=" + asked), (std::vector<std::string>{"message", "oddity"}));
  EXPECT_EQ(api.allowedUpdates(), (json{"message", "inline_query"}));
  EXPECT_EQ(api.pendingUpdates(), 2u);  // the others are gone, not kept for later
  queue({"my_chat_member", "inline_query"});
  EXPECT_EQ(kinds("offset=5"), (std::vector<std::string>{"inline_query"}));  // still in force
  EXPECT_EQ(api.allowedUpdates(), (json{"message", "inline_query"}));

  EXPECT_EQ(kinds("offset=6&allowed_updates=%5B%5D"), (std::vector<std::string>{"inline_query"}));
  EXPECT_EQ(api.allowedUpdates(), json::array());
  queue({"chat_member", "edited_message"});
  EXPECT_EQ(kinds("offset=6"), (std::vector<std::string>{"inline_query", "edited_message"}));

  json refused = client.get(url("getUpdates?allowed_updates=message")).json();
  EXPECT_EQ(refused["error_code"], 400) << refused;
  EXPECT_EQ(api.allowedUpdates(), json::array());
}

// Catches a certificate that only works because verification is off, or that lacks a name clients check.
TEST(HttpsTest, ServesACertificateChainClientsVerify) {
  emulator::TestCertificates certs = emulator::makeTestCertificates();
  emulator::BotApi api(optionsFor(true, certs));
  api.start();
  const std::string path = api.token() + "/getMe";
  EXPECT_EQ(Client(certs.caPem).get(api.baseUrl() + path).status, 200);
  EXPECT_EQ(Client(certs.caPem).get("https://localhost:" + std::to_string(api.port()) + "/bot" + path).status, 200);
  EXPECT_EQ(Client().get(api.baseUrl() + path).code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(Client(emulator::makeTestCertificates().caPem).get(api.baseUrl() + path).code,
            CURLE_PEER_FAILED_VERIFICATION);
}

TEST(HttpsTest, TakesCertificateFilesOrMakesItsOwn) {
  emulator::TestCertificates certs = emulator::makeTestCertificates();
  TempDir temp;
  const std::string& dir = temp.path();
  emulator::writeFile(dir + "/emu-cert.pem", certs.certPem);
  emulator::writeFile(dir + "/emu-key.pem", certs.keyPem);
  emulator::Options fromFiles;
  fromFiles.https = true;
  fromFiles.certFile = dir + "/emu-cert.pem";
  fromFiles.keyFile = dir + "/emu-key.pem";
  emulator::BotApi withFiles(fromFiles);
  withFiles.start();
  EXPECT_EQ(Client(certs.caPem).get(withFiles.baseUrl() + withFiles.token() + "/getMe").status, 200);

  emulator::Options own;
  own.https = true;
  emulator::BotApi withOwn(own);
  withOwn.start();
  ASSERT_FALSE(withOwn.caPem().empty());
  EXPECT_EQ(Client(withOwn.caPem()).get(withOwn.baseUrl() + withOwn.token() + "/getMe").status, 200);
}

}  // namespace
}  // namespace emutest
