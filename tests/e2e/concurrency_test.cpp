// The bot answers many inline queries at once: a slow service must not queue its users.
#include <functional>
#include <map>
#include <set>

#include "runningbot.h"

namespace {

constexpr size_t MANY = 40;

// A bot with further keys in config.json's "telegram".
void configure(Bot& bot, json telegram) {
  BotProcess::Settings settings{bot.api.token(), bot.api.baseUrl(), "", baseEnv()};
  settings.telegramExtra = std::move(telegram);
  bot.process = std::make_unique<BotProcess>(std::move(settings));
}

// Queues n inline queries; their ids, and in *lastUpdate the last update's id.
std::vector<std::string> queueQueries(emulator::BotApi& api, size_t n, int64_t* lastUpdate = nullptr) {
  std::vector<std::string> ids(n);
  for (size_t i = 0; i < n; ++i) {
    const int64_t update = api.queueInlineQuery("query " + std::to_string(i), 1001, &ids[i]);
    if (lastUpdate) *lastUpdate = update;
  }
  return ids;
}

// Answers per query id, accepted or not.
std::map<std::string, size_t> answersById(const emulator::BotApi& api) {
  std::map<std::string, size_t> byId;
  for (const auto& a : api.requests("answerInlineQuery")) ++byId[a.params.at("inline_query_id")];
  return byId;
}

// Every query in flight at once, and a /start still answered while they are held by the service.
TEST(Concurrency, ManyAnswersAreInFlightTogetherAndStartIsNotQueuedBehindThem) {
  Bot bot;
  configure(bot, {{"concurrency", 2 * MANY}});  // room for all of them and the poll
  bot.start();
  bot.api.holdAnswers("answerInlineQuery");
  const auto ids = queueQueries(bot.api, MANY);
  ASSERT_TRUE(bot.api.waitForReceived("answerInlineQuery", MANY, WAIT)) << bot.process->console();

  bot.api.queueMessage("/start", -1001);
  ASSERT_TRUE(bot.api.waitFor("sendMessage", 1, WAIT)) << bot.process->console();
  EXPECT_EQ(bot.api.requests("sendMessage").at(0).status, 200);
  EXPECT_EQ(bot.api.count("answerInlineQuery"), 0u);

  bot.api.releaseAnswers("answerInlineQuery");
  ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", MANY, WAIT));
  for (const auto& a : bot.api.requests("answerInlineQuery")) EXPECT_EQ(a.status, 200) << a.answer;
  std::map<std::string, size_t> expected;
  for (const auto& id : ids) expected[id] = 1;
  EXPECT_EQ(answersById(bot.api), expected);
  bot.stop();
}

struct AnswerFault {
  const char* name;
  std::function<void(emulator::BotApi&)> inject;
  int status;  // what the one struck answer gets; 200 when the fault costs no answer
};

class AnswerFaults : public testing::TestWithParam<AnswerFault> {};

// One answer that fails, or a connection the service closes, costs no other answer.
TEST_P(AnswerFaults, TheOtherAnswersGoThrough) {
  Bot bot;
  bot.start();
  GetParam().inject(bot.api);
  const auto ids = queueQueries(bot.api, 10);
  ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", ids.size(), WAIT)) << bot.process->console();
  std::multiset<int> statuses;
  for (const auto& a : bot.api.requests("answerInlineQuery")) statuses.insert(a.status);
  std::multiset<int> expected = {GetParam().status};
  for (size_t i = 1; i < ids.size(); ++i) expected.insert(200);
  EXPECT_EQ(statuses, expected);
  EXPECT_EQ(answersById(bot.api).size(), ids.size());
  bot.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerFaults,
    testing::Values(AnswerFault{"closedConnections", [](emulator::BotApi& api) { api.setCloseEvery(1); }, 200},
                    AnswerFault{"internalError",
                                [](emulator::BotApi& api) {
                                  api.setRefusal("answerInlineQuery", 500, "Internal Server Error");
                                },
                                500},
                    AnswerFault{"tooManyRequests",
                                [](emulator::BotApi& api) { api.setTooManyRequests("answerInlineQuery", 1); }, 429}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop does not wait for a service that holds the answers: they are abandoned after a second,
// their updates confirmed, and a new start answers none of them again.
TEST(Concurrency, AStopWhileAnswersAreHeldEndsPromptlyAndConfirmsThem) {
  Bot bot;
  bot.start();
  bot.api.holdAnswers("answerInlineQuery");
  int64_t lastUpdate = 0;
  const auto ids = queueQueries(bot.api, 5, &lastUpdate);
  ASSERT_TRUE(bot.api.waitForReceived("answerInlineQuery", ids.size(), WAIT));

  bot.process->signal(SIGTERM);
  const auto status = bot.process->waitForExit(seconds(2));
  ASSERT_TRUE(status.has_value()) << "still running two seconds after the signal\n" << bot.process->console();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << bot.process->console();
  EXPECT_EQ(bot.api.confirmedOffset(), lastUpdate + 1) << bot.process->console();

  bot.api.releaseAnswers("answerInlineQuery");
  BotProcess again({bot.api.token(), bot.api.baseUrl(), "", baseEnv()});
  again.start();
  std::string fresh;
  bot.api.queueInlineQuery("after the restart", 1001, &fresh);
  ASSERT_TRUE(bot.api.waitForReceived("answerInlineQuery", ids.size() + 1, WAIT)) << again.console();
  ASSERT_TRUE(bot.api.waitForPoll(WAIT));
  for (const auto& [id, answers] : answersById(bot.api)) EXPECT_EQ(answers, 1u) << id;
  EXPECT_EQ(answersById(bot.api).count(fresh), 1u);
  again.signal(SIGINT);
  EXPECT_TRUE(again.waitForExit(seconds(5)).has_value());
}

// concurrency 1 keeps the bot to one request at a time, the poll included.
TEST(Concurrency, OneSendsOneRequestAtATime) {
  Bot bot;
  configure(bot, {{"concurrency", 1}});
  bot.api.setDelay(milliseconds(20));
  bot.start();
  queueQueries(bot.api, 10);
  ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", 10, WAIT)) << bot.process->console();
  // Before the stop: the long poll it abandons is recorded only once the emulator lets it go.
  const auto all = bot.api.requests();
  bot.stop();
  for (const auto& one : all) {
    for (const auto& other : all) {
      if (&one == &other) continue;
      EXPECT_FALSE(other.arrived <= one.arrived && one.arrived < other.answered)
          << one.method << " arrived while " << other.method << " was being served";
    }
  }
}

class BadConcurrency : public testing::TestWithParam<json> {};

// A value the bot can't use stops it before confinement with one FATAL line and status 1.
TEST_P(BadConcurrency, StopsWithOneFatalLine) {
  Bot bot;
  configure(bot, {{"concurrency", GetParam()}});
  bot.process->start();
  const auto status = bot.process->waitForExit(WAIT);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << bot.process->console();
  const std::string console = bot.process->console();
  const auto fatal = console.find("[FATAL] config.json: telegram.concurrency must be a whole number from 1 to 256");
  EXPECT_NE(fatal, std::string::npos) << console;
  EXPECT_EQ(console.find("[FATAL] ", fatal + 1), std::string::npos) << console;
  EXPECT_EQ(console.find("new userid"), std::string::npos) << "confined before the failure";
}

INSTANTIATE_TEST_SUITE_P(Values, BadConcurrency,
                         testing::Values(json(0), json(257), json(-1), json(2.5), json("32"), json(true),
                                         json(nullptr)),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

}  // namespace
