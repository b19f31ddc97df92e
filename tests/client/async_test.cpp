// Asynchronous calls against the emulator: together up to the limit, each failing on its own, the
// long poll among them.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/client.h"
#include "telegram/inlinequery.h"
#include "telegram/runloop.h"
#include "testcert.h"

using TelegramAPI::Failure;
using TelegramAPI::json;
using TelegramAPI::Manager;
using TelegramAPI::Outcome;
using testsupport::ManagerTest;
using testsupport::WAIT;

namespace {

// The most requests of `method` the emulator was serving at one moment.
size_t mostAtOnce(const emulator::BotApi& api, const std::string& method) {
  const auto received = api.requests(method);
  size_t most = 0;
  for (const auto& one : received) {
    const auto serving = std::count_if(received.begin(), received.end(), [&](const emulator::Request& other) {
      return other.arrived <= one.arrived && one.arrived < other.answered;
    });
    most = std::max(most, static_cast<size_t>(serving));
  }
  return most;
}

class AsyncTest : public ManagerTest {
 protected:
  explicit AsyncTest(emulator::Options options = {}) : ManagerTest(std::move(options)) {}
  std::unique_ptr<Manager> client(size_t concurrency) {
    return std::make_unique<Manager>(api.token(), api.baseUrl(), caFile(), concurrency);
  }
  // Starts a getMe whose outcome lands in `outcomes`.
  void getMe(Manager& m) {
    m.requestAsync("getMe", "", [this](const Outcome& o) { outcomes.push_back(o); });
  }
  // The caller drives the transfers: until then a request may not even be sent.
  bool driveUntilReceived(Manager& m, const std::string& method, size_t n) {
    for (const auto until = std::chrono::steady_clock::now() + WAIT; std::chrono::steady_clock::now() < until;) {
      if (api.waitForReceived(method, n, std::chrono::milliseconds(0))) return true;
      m.driveTransfers(std::chrono::milliseconds(10));
    }
    return false;
  }
  size_t okCount() const {
    return static_cast<size_t>(std::count_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.ok; }));
  }
  std::vector<Outcome> outcomes;
};

// A limit that is not kept either queues users needlessly or lets memory grow with the load.
TEST_F(AsyncTest, RequestsAreInFlightTogetherUpToTheLimitOverReusedConnections) {
  for (const size_t limit : {1u, 4u}) {
    SCOPED_TRACE(limit);
    auto m = client(limit);
    const size_t connections = api.connections();
    outcomes.clear();
    api.clearRequests();

    api.holdAnswers("getMe");
    for (size_t i = 0; i < limit; ++i) getMe(*m);
    EXPECT_TRUE(driveUntilReceived(*m, "getMe", limit));
    EXPECT_EQ(m->transfersInFlight(), limit);
    api.releaseAnswers("getMe");
    EXPECT_TRUE(m->finishTransfers(WAIT));

    api.setDelay(std::chrono::milliseconds(20));
    for (size_t i = 0; i < 3 * limit; ++i) getMe(*m);
    EXPECT_TRUE(m->finishTransfers(WAIT));
    api.clearFaults();

    EXPECT_EQ(okCount(), 4 * limit);
    EXPECT_EQ(mostAtOnce(api, "getMe"), limit);
    EXPECT_LE(api.connections() - connections, limit);
  }
}

// One bad answer must cost only its own call; a refusal is the caller's business, the rest a warning.
TEST_F(AsyncTest, EachCallFailsOnItsOwn) {
  struct Row {
    const char* name;
    std::function<void()> fault;
    Failure::Kind kind;
    long httpStatus;
    int64_t retryAfter;
    size_t warnings;
  };
  const Row rows[] = {
      {"refused", [&] { api.setRefusal("getMe", 500, "Internal Server Error"); }, Failure::REFUSED, 500, 0, 0},
      {"not JSON",
       [&] {
         api.addFault("getMe", {200, "<html>"});
       },
       Failure::MALFORMED, 200, 0, 1},
      // Only the poll may bring more: many such answers may be in flight at once.
      {"larger than 1 MiB",
       [&] {
         api.addFault("getMe", {200, std::string((1 << 20) + 1, ' ')});
       },
       Failure::TRANSPORT, 0, 0, 1},
      // Last: the service's pause holds the calls of getMe after it.
      {"rate limited", [&] { api.setTooManyRequests("getMe", 1); }, Failure::REFUSED, 429, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    outcomes.clear();
    log.clear();
    row.fault();
    for (int i = 0; i < 3; ++i) getMe(*manager);
    EXPECT_TRUE(manager->finishTransfers(WAIT));
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(okCount(), 2u);
    for (const Outcome& o : outcomes) {
      if (o.ok) {
        EXPECT_EQ(o.result["username"], "quorvel_test_bot");
        EXPECT_EQ(o.failure.kind, Failure::NONE);
        continue;
      }
      EXPECT_EQ(o.failure.kind, row.kind);
      EXPECT_EQ(o.failure.httpStatus, row.httpStatus);
      EXPECT_EQ(o.failure.retryAfter, row.retryAfter);
    }
    const auto warnings = log.lines("WARN ");
    EXPECT_EQ(warnings.size(), row.warnings);
    for (const auto& line : warnings) {
      EXPECT_NE(line.find("Telegram API request failed: getMe"), std::string::npos) << line;
      EXPECT_EQ(line.find(api.token()), std::string::npos) << line;
    }
  }
}

// Sending into the service's pause would prolong it, but a 429 names one method in one chat, as the
// service counts its limits: one chat's refused reply once held every request for its retry_after,
// another user's inline answer (dropped by the service after about 10 s) and the poll among them.
// Each call after the refusals is sent or held as its row says; the refusals' retry_after is an hour,
// so that a call held by mistake is never sent while the test runs. Fails if a hold is global or
// per method only, if a call into the refused chat goes into the pause, if a refused inline answer
// holds the next one, or if the held call takes the place of those behind it.
TEST_F(AsyncTest, ARetryAfterHoldsThatMethodInThatChatAlone) {
  const auto m = client(1);  // one request at a time: a held call must not take the one place
  // A wait past WAIT is the fault shown: the loop's stop ends it, as the hour's hold would not.
  TelegramAPI::RunLoop bound(*m);
  const auto giveUp = std::chrono::steady_clock::now() + WAIT;
  bound.stopWhen([&] { return std::chrono::steady_clock::now() > giveUp; });
  api.setTooManyRequests("sendMessage", 3600);
  api.setTooManyRequests("answerInlineQuery", 3600);
  const std::string refusedQuery = (api.queueInlineQuery("refused"), api.lastInlineQueryId());
  const std::string query = (api.queueInlineQuery("answered"), api.lastInlineQueryId());
  m->requestAsync("sendMessage", json{{"chat_id", 1}, {"text", "refused"}}.dump(),
                  [&](const Outcome& o) { outcomes.push_back(o); });
  m->requestAsync("answerInlineQuery", json{{"inline_query_id", refusedQuery}, {"results", json::array()}}.dump(),
                  [&](const Outcome& o) { outcomes.push_back(o); });
  ASSERT_TRUE(m->finishTransfers(WAIT));
  ASSERT_EQ(outcomes.size(), 2u);
  for (const Outcome& o : outcomes) ASSERT_EQ(o.failure.retryAfter, 3600) << o.failure.describe();

  struct Row {
    const char* name;
    const char* method;
    json params;
    bool held;
  } rows[] = {
      {"the refused chat", "sendMessage", {{"chat_id", 1}, {"text", "again"}}, true},
      {"another chat", "sendMessage", {{"chat_id", 2}, {"text", "other chat"}}, false},
      {"a channel by its name", "sendMessage", {{"chat_id", "@news"}, {"text", "channel"}}, false},
      {"another method into the refused chat", "sendPhoto", {{"chat_id", 1}, {"photo", "https://e.x/p.jpg"}}, false},
      {"an inline answer after a refused one", "answerInlineQuery",
       {{"inline_query_id", query}, {"results", json::array()}}, false},
  };
  std::map<std::string, Outcome> ended;
  for (const Row& row : rows)
    m->requestAsync(row.method, row.params.dump(), [&ended, &row](const Outcome& o) { ended[row.name] = o; });
  const size_t sent = static_cast<size_t>(std::count_if(std::begin(rows), std::end(rows), [](const Row& r) { return !r.held; }));
  for (const auto until = std::chrono::steady_clock::now() + WAIT;
       ended.size() < sent && std::chrono::steady_clock::now() < until;)
    m->driveTransfers(std::chrono::milliseconds(10));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto outcome = ended.find(row.name);
    EXPECT_EQ(outcome == ended.end(), row.held);
    if (outcome != ended.end()) {
      EXPECT_EQ(outcome->second.failure.retryAfter, 0) << outcome->second.failure.describe();
    }
  }
  for (const auto& r : api.requests("sendMessage")) EXPECT_NE(r.params.at("text"), "again");
  if (HasFailure()) return;  // a poll held for an hour would wait out its deadline
  api.queueMessage("polled");
  EXPECT_TRUE(m->getUpdates()) << m->lastFailure().describe();
  EXPECT_EQ(m->lastPollSize(), 3u);  // the two queries and the message
  EXPECT_FALSE(m->finishTransfers(std::chrono::milliseconds(0)));  // the held one is abandoned
}

// Answers must not wait for the poll, nor the poll for the answers of the batch before.
TEST_F(AsyncTest, AnswersMoveOnWhileThePollWaits) {
  json results = json::array({Manager::buildInlineQueryResultPhoto("https://e.x/p.jpg", "https://e.x/t.jpg", "1")});
  std::vector<std::string> handled;
  manager->setInlineQueryHandler([&](Manager* m, TelegramAPI::InlineQuery& q) {
    m->answerInlineQueryAsync(q.id, results, 0, false, "", "", "", false, [&](const Outcome& o) {
      handled.push_back(std::string("answered ") + (o.ok ? "ok" : o.failure.describe()));
      api.queueMessage("next");
    });
    return true;
  });
  manager->setMessageHandler([&](Manager*, TelegramAPI::Message& msg) {
    handled.push_back("message " + msg.text);
    return true;
  });

  api.holdAnswers("answerInlineQuery");
  api.queueInlineQuery("hi");
  ASSERT_TRUE(manager->getUpdates());
  EXPECT_EQ(manager->transfersInFlight(), 1u);
  // The next poll is held open by the service until the answer's completion queues a message.
  std::thread releaser([&] {
    if (api.waitForPoll(WAIT)) api.releaseAnswers("answerInlineQuery");
  });
  EXPECT_TRUE(manager->getUpdates());
  releaser.join();
  EXPECT_EQ(handled, (std::vector<std::string>{"answered ok", "message next"}));
}

// A stop must not wait for a service that does not answer; the callers still learn how it ended.
TEST_F(AsyncTest, FinishingAbandonsWhatIsStillInFlightAfterTheLimit) {
  api.holdAnswers("getMe");
  getMe(*manager);
  getMe(*manager);
  ASSERT_TRUE(driveUntilReceived(*manager, "getMe", 2));
  EXPECT_FALSE(manager->finishTransfers(std::chrono::milliseconds(100)));
  EXPECT_EQ(manager->transfersInFlight(), 0u);
  ASSERT_EQ(outcomes.size(), 2u);
  for (const Outcome& o : outcomes) {
    EXPECT_EQ(o.failure.kind, Failure::INTERRUPTED);
    EXPECT_EQ(o.failure.describe(), "abandoned at the stop, before an answer came");
  }
  EXPECT_EQ(log.lines("WARN "), std::vector<std::string>{"abandoned 2 requests still in flight after 100 ms"});

  api.releaseAnswers("getMe");
  outcomes.clear();
  getMe(*manager);
  EXPECT_TRUE(manager->finishTransfers(WAIT));
  EXPECT_EQ(okCount(), 1u);
}

// Each call is logged as it is sent, like a synchronous one; a completion that throws stays contained.
TEST_F(AsyncTest, CallsAreLoggedAndACompletionThatThrowsIsContained) {
  manager->requestAsync("getMe", std::string(46, 'x'), [](const Outcome&) { throw std::runtime_error("boom"); });
  getMe(*manager);
  EXPECT_TRUE(manager->finishTransfers(WAIT));
  EXPECT_EQ(log.lines("DEBUG"), (std::vector<std::string>{"request called: getMe " + std::string(45, 'x') + "...",
                                                          "request called: getMe "}));
  EXPECT_EQ(log.lines("ERROR"), std::vector<std::string>{"Exception while completing getMe: boom"});
  EXPECT_EQ(okCount(), 1u);
}

TEST(AsyncLimit, OutsideOneTo256IsRefused) {
  emulator::BotApi api;
  api.start();
  for (const size_t limit : {0u, 257u})
    EXPECT_THROW(Manager(api.token(), api.baseUrl(), "", limit), TelegramAPI::Exception);
  EXPECT_NO_THROW(Manager(api.token(), api.baseUrl(), "", 256));
}

// A synchronous call is one of the transfers: it goes over the connection the others use, and while
// a handler waits for it, an asynchronous call that ends meanwhile completes only at the next drive,
// so no completion runs inside the handler's call.
TEST_F(AsyncTest, ASynchronousCallSharesTheConnectionsAndHoldsBackOtherCompletions) {
  auto m = client(4);
  const size_t connections = api.connections();
  api.holdAnswers("getMe");
  getMe(*m);
  ASSERT_TRUE(driveUntilReceived(*m, "getMe", 1));
  api.setDelay(std::chrono::milliseconds(100), "sendMessage");
  api.releaseAnswers("getMe");
  ASSERT_TRUE(m->sendMessage(42, "while getMe ends", nullptr));
  EXPECT_TRUE(outcomes.empty());
  ASSERT_TRUE(m->finishTransfers(WAIT));
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].ok);

  // The held getMe and the delayed sendMessage need two connections at once, nothing more; when the
  // released getMe has ended before sendMessage takes a connection, one does.
  EXPECT_LE(api.connections() - connections, 1u);

  // One after another, the token test, an asynchronous and a synchronous call share one connection.
  api.clearFaults();
  const size_t before = api.connections();
  auto fresh = client(4);
  getMe(*fresh);
  ASSERT_TRUE(fresh->finishTransfers(WAIT));
  ASSERT_TRUE(fresh->sendMessage(42, "again", nullptr));
  EXPECT_EQ(api.connections() - before, 1u);
}

// A request whose connection closed before any of its answer came is sent once more, on a new
// connection: the kept ones may be going the same way (a front that reloads closes them all). Here it
// went out on a new connection (over a kept one, libcurl itself would send it again), and is cut
// once a connection has come back to be kept: fails if the second try takes that one.
TEST_F(AsyncTest, ARequestLostWithItsConnectionIsSentAgainOnANewOne) {
  auto m = client(4);
  api.holdAnswers("getMe");
  getMe(*m);  // on the token test's connection
  ASSERT_TRUE(driveUntilReceived(*m, "getMe", 1));
  api.holdAnswers("answerCallbackQuery");
  api.setDropEvery(1, "answerCallbackQuery");
  m->requestAsync("answerCallbackQuery", R"({"callback_query_id":"c","text":"lost"})",
                  [this](const Outcome& o) { outcomes.push_back(o); });
  ASSERT_TRUE(driveUntilReceived(*m, "answerCallbackQuery", 1));
  api.setDropEvery(0);
  api.releaseAnswers("getMe");
  for (const auto until = std::chrono::steady_clock::now() + WAIT;
       outcomes.empty() && std::chrono::steady_clock::now() < until;)
    m->driveTransfers(std::chrono::milliseconds(10));
  api.releaseAnswers("answerCallbackQuery");
  ASSERT_TRUE(m->finishTransfers(WAIT));
  EXPECT_EQ(okCount(), 2u);

  std::set<uint64_t> used;
  std::set<std::string> lost;
  for (const emulator::Request& r : api.requests()) {
    if (lost.count(r.body)) {
      EXPECT_EQ(used.count(r.connection), 0u) << r.body << " sent again on connection " << r.connection;
    }
    used.insert(r.connection);
    if (r.status == 0) lost.insert(r.body);
  }
  EXPECT_EQ(lost.size(), 1u);
}

// A service that takes a request and closes without a word may have acted on it: a message is sent
// again only by libcurl's own retry on a new connection (the request went out on a kept one), never
// a third time; an answer to a query may be repeated (the second is refused), so it is sent again.
// Once, one /start reached the service three times.
TEST_F(AsyncTest, AMessageLostAfterItWentOutIsNotSentAThirdTime) {
  struct Row {
    const char* method;
    const char* body;
    size_t copies;
  };
  const Row rows[] = {
      {"sendMessage", R"({"chat_id":1,"text":"once"})", 2},
      {"answerCallbackQuery", R"({"callback_query_id":"c","text":""})", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method);
    ASSERT_TRUE(manager->call("getMe").ok);  // a kept connection to reuse
    api.clearRequests();
    api.setDropEvery(1, row.method);
    const Outcome lost = manager->call(row.method, row.body);
    api.setDropEvery(0);
    EXPECT_EQ(lost.failure.kind, Failure::TRANSPORT);
    EXPECT_EQ(api.requests(row.method).size(), row.copies);
  }
}

using HttpsAsyncTest = testsupport::OverHttps<AsyncTest>;

// Every new TLS connection trusts the certificates read once, with the file gone by then.
TEST_F(HttpsAsyncTest, ConnectionsMadeTogetherAllVerify) {
  auto m = client(4);
  std::filesystem::remove(ca);
  api.holdAnswers("getMe");
  for (int i = 0; i < 4; ++i) getMe(*m);
  EXPECT_TRUE(driveUntilReceived(*m, "getMe", 4));
  api.releaseAnswers("getMe");
  EXPECT_TRUE(m->finishTransfers(WAIT));
  EXPECT_EQ(okCount(), 4u);
}

}  // namespace
