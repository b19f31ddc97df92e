// The run loop against a failing service, and how the bot stops.
#include <thread>

#include "runningbot.h"

namespace {

struct FaultRow {
  const char* name;
  std::function<void(emulator::BotApi&)> inject;
  const char* reported;  // what the one line of the pause names
};

class PollFaults : public testing::TestWithParam<FaultRow> {};

// While every poll fails the bot pauses (a handful of polls, not thousands), says so once and
// recovers at the first good poll.
TEST_P(PollFaults, TheBotPausesReportsOnceAndAnswersAgain) {
  Bot bot;
  GetParam().inject(bot.api);
  bot.process->start();
  std::this_thread::sleep_for(seconds(6));  // the window in which polls are counted
  const size_t polls = bot.count("getUpdates");
  EXPECT_GE(polls, 2u);
  EXPECT_LE(polls, 10u);

  bot.api.clearFaults();
  bot.api.queueInlineQuery("after the outage");
  ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", 1, seconds(30))) << bot.process->console();
  bot.stop();

  const std::string console = bot.process->console();
  size_t reports = 0;
  for (size_t at = console.find("polling failed"); at != std::string::npos; at = console.find("polling failed", at + 1))
    ++reports;
  EXPECT_EQ(reports, 1u) << console;
  EXPECT_NE(console.find(GetParam().reported), std::string::npos) << console;
  EXPECT_NE(console.find("[NOTE ] polling works again"), std::string::npos) << console;
  bool inLogFile = false;
  for (const auto& line : bot.process->logFile()) inLogFile |= line.find("polling failed") != std::string::npos;
  EXPECT_TRUE(inLogFile);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PollFaults,
    testing::Values(
        FaultRow{"html502",
                 [](emulator::BotApi& api) {
                   api.addFault("getUpdates", {502, "<html><body>502 Bad Gateway</body></html>", "text/html", -1});
                 },
                 "HTTP 502"},
        FaultRow{"notJson",
                 [](emulator::BotApi& api) {
                   api.addFault("getUpdates", {200, "not json", "text/plain", -1});
                 },
                 "not a Bot API answer"},
        FaultRow{"internalError",
                 [](emulator::BotApi& api) { api.setRefusal("getUpdates", 500, "Internal Server Error: restart", -1); },
                 "500 \"Internal Server Error: restart\""},
        FaultRow{"tooManyRequests", [](emulator::BotApi& api) { api.setTooManyRequests("getUpdates", 1, -1); }, "429"},
        FaultRow{"unauthorized", [](emulator::BotApi& api) { api.setRefusal("getUpdates", 401, "Unauthorized", -1); },
                 "401 \"Unauthorized\""}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Phase { LONG_POLL, PAUSE, HANDLER };

struct StopRow {
  int sig;
  Phase phase;
};

class Stopping : public testing::TestWithParam<StopRow> {};

std::string stopRowName(const testing::TestParamInfo<StopRow>& info) {
  const char* phase[] = {"LongPoll", "Pause", "Handler"};
  return std::string(info.param.sig == SIGINT ? "Sigint" : "Sigterm") + phase[static_cast<int>(info.param.phase)];
}

// A signal ends the bot at once wherever it is, finishes the update being handled, and confirms
// exactly the updates it handled.
TEST_P(Stopping, EndsPromptlyAndConfirmsWhatItHandled) {
  Bot bot;
  int64_t confirmed = 0;
  switch (GetParam().phase) {
    case Phase::LONG_POLL: {
      bot.start();
      confirmed = bot.api.queueInlineQuery("before the stop");
      ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", 1, WAIT));
      ASSERT_TRUE(bot.api.waitForPoll(WAIT));
      break;
    }
    case Phase::PAUSE:
      bot.api.addFault("getUpdates", {500, "<html></html>", "text/html", -1});
      bot.process->start();
      ASSERT_TRUE(bot.api.waitFor("getUpdates", 2, WAIT));  // now pausing for two seconds
      break;
    case Phase::HANDLER:
      // Both in the first batch; the stop comes while the first one's reply is held.
      confirmed = bot.api.queueMessage("/start");
      bot.api.queueInlineQuery("left for the next start");
      bot.api.setDelay(milliseconds(700));
      bot.process->start();
      ASSERT_TRUE(bot.api.waitForReceived("sendMessage", 1, WAIT));
      break;
  }
  bot.stop(GetParam().sig);

  if (GetParam().phase == Phase::HANDLER) {
    ASSERT_EQ(bot.count("sendMessage"), 1u);
    EXPECT_EQ(bot.api.requests("sendMessage")[0].status, 200);
    EXPECT_EQ(bot.count("answerInlineQuery"), 0u);
  }
  if (confirmed) {
    const json last = confirmation(bot.api);
    ASSERT_TRUE(last.is_object());
    EXPECT_EQ(last.value("offset", ""), std::to_string(confirmed + 1)) << last.dump();
    EXPECT_EQ(last.value("limit", ""), "1");
    EXPECT_EQ(last.value("timeout", ""), "0");
    EXPECT_EQ(bot.api.confirmedOffset(), confirmed + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, Stopping,
                         testing::Values(StopRow{SIGINT, Phase::LONG_POLL}, StopRow{SIGTERM, Phase::LONG_POLL},
                                         StopRow{SIGINT, Phase::PAUSE}, StopRow{SIGTERM, Phase::PAUSE},
                                         StopRow{SIGINT, Phase::HANDLER}, StopRow{SIGTERM, Phase::HANDLER}),
                         stopRowName);

TEST(Restart, HandlesNoUpdateTwice) {
  Bot bot;
  // Stopped while it answers the last /start of its first batch, before any further poll could
  // confirm the batch: only the bot's own confirmation keeps the next start from answering again.
  for (int i = 0; i < 3; ++i) bot.api.queueMessage("/start");
  bot.api.setDelay(milliseconds(300));
  bot.process->start();
  ASSERT_TRUE(bot.api.waitForReceived("sendMessage", 3, WAIT));
  bot.stop(SIGTERM);
  bot.api.clearFaults();

  BotProcess again({bot.api.token(), bot.api.baseUrl(), "", baseEnv()});
  bot.api.clearRequests();
  again.start();
  bot.api.queueMessage("/start");
  ASSERT_TRUE(bot.api.waitFor("sendMessage", 1, WAIT)) << again.console();
  ASSERT_TRUE(bot.api.waitForPoll(WAIT));
  EXPECT_EQ(bot.count("sendMessage"), 1u);  // the new /start only: the first three were confirmed
  again.signal(SIGINT);
  EXPECT_TRUE(again.waitForExit(seconds(5)).has_value());
}

}  // namespace
