// The bot behind nginx with HTTP/2, as a self-hosted Bot API server often stands.
#include <algorithm>
#include <map>
#include <set>

#include "nginxfront.h"
#include "runningbot.h"

namespace {

// Over HTTP/2 every request is a stream of one connection: the token test, the poll, the answers
// held together by the service and the /start reply sent while they wait. A transfer that opened
// a connection of its own before the first one's protocol was known, or a synchronous call on a
// handle of its own, would show as a second connection.
TEST(Http2Front, EveryRequestSharesOneConnection) {
  if (!NginxFront::installed()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh)";
  Bot bot;
  NginxFront front(bot.api.port());
  bot.process =
      std::make_unique<BotProcess>(BotProcess::Settings{bot.api.token(), front.baseUrl(), front.caPem(), baseEnv()});
  bot.start();
  constexpr size_t ROUNDS = 3, AT_ONCE = 16;
  for (size_t round = 1; round <= ROUNDS; ++round) {
    bot.api.holdAnswers("answerInlineQuery");
    for (size_t i = 0; i < AT_ONCE; ++i) bot.api.queueInlineQuery("query " + std::to_string(i));
    ASSERT_TRUE(bot.api.waitForReceived("answerInlineQuery", round * AT_ONCE, WAIT)) << bot.process->console();
    bot.api.queueMessage("/start");
    ASSERT_TRUE(bot.api.waitFor("sendMessage", round, WAIT)) << bot.process->console();
    bot.api.releaseAnswers("answerInlineQuery");
    ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", round * AT_ONCE, WAIT)) << bot.process->console();
  }
  bot.stop();
  for (const auto& answer : bot.api.requests("answerInlineQuery")) EXPECT_EQ(answer.status, 200) << answer.answer;
  const auto connections = front.connectionsOfRequests();
  EXPECT_GE(connections.size(), ROUNDS * (AT_ONCE + 1));
  EXPECT_EQ(std::set<long>(connections.begin(), connections.end()).size(), 1u);
}

struct FrontFaultRow {
  const char* name;
  NginxFront::Faults faults;  // with cut, the service closes on every fifth answer
  size_t cut;                 // requests whose stream is cut
  size_t connections;         // at least
};

void PrintTo(const FrontFaultRow& row, std::ostream* out) { *out << row.name; }

class FrontFaults : public testing::TestWithParam<FrontFaultRow> {};

// Streams and connections that end under requests cost nothing. A request whose stream was cut
// before any of its answer came is sent once more on a new connection: the one it was on may be
// going the same way, and HTTP/2 would put it there again. Streams that a GOAWAY refused go out
// again too. Every query is answered once and nothing is logged; fails if a second try goes over a
// connection that a request before the cut used. Four at once, every fifth cut: a second try is
// never the next fifth.
TEST_P(FrontFaults, CostNothing) {
  if (!NginxFront::installed()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh)";
  Bot bot;
  NginxFront front(bot.api.port(), GetParam().faults);
  bot.process =
      std::make_unique<BotProcess>(BotProcess::Settings{bot.api.token(), front.baseUrl(), front.caPem(), baseEnv()});
  bot.start();
  if (GetParam().faults.cut) bot.api.setDropEvery(5, "answerInlineQuery");
  constexpr size_t ROUNDS = 6, AT_ONCE = 4;
  for (size_t round = 1; round <= ROUNDS; ++round) {
    for (size_t i = 0; i < AT_ONCE; ++i) bot.api.queueInlineQuery("query " + std::to_string(i));
    ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", round * AT_ONCE, WAIT)) << bot.process->console();
  }
  bot.stop();

  auto requests = bot.api.requests();
  std::sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) { return a.arrived < b.arrived; });
  std::set<std::string> used, answered;
  std::map<std::string, std::set<std::string>> usedBeforeCut;  // by the body of the request cut
  for (const auto& r : requests) {
    const auto connection = r.headers.find("X-Front-Connection");
    ASSERT_NE(connection, r.headers.end()) << r.path;
    used.insert(connection->second);
    if (const auto cut = usedBeforeCut.find(r.body); cut != usedBeforeCut.end()) {
      EXPECT_EQ(cut->second.count(connection->second), 0u) << "sent again on " << connection->second;
    }
    if (r.status == 0) usedBeforeCut[r.body] = used;
    if (r.method == "answerInlineQuery" && r.status == 200) {
      EXPECT_TRUE(answered.insert(r.body).second) << r.body;
    }
  }
  EXPECT_EQ(usedBeforeCut.size(), GetParam().cut);
  EXPECT_GE(used.size(), GetParam().connections);
  EXPECT_EQ(answered.size(), ROUNDS * AT_ONCE);
  for (const auto& line : bot.process->logFile()) ADD_FAILURE() << line;
}

INSTANTIATE_TEST_SUITE_P(Front, FrontFaults,
                         testing::Values(FrontFaultRow{"cutStreams", {.cut = true}, 5, 6},
                                         FrontFaultRow{"goawayEverySevenRequests", {.goawayAfter = 7}, 0, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
