// The bot behind nginx with HTTP/2, as a self-hosted Bot API server often stands.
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

}  // namespace
