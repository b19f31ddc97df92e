// The run loop against a failing service, and how the bot stops.
#include <map>
#include <set>

#include "runningbot.h"

namespace {

struct FaultRow {
  const char* name;
  std::function<void(emulator::BotApi&, int times)> inject;
  const char* reported;        // what the one line of the pause names
  milliseconds first, second;  // the pauses after the first and the second failed poll
};

class PollFaults : public testing::TestWithParam<FaultRow> {};

// Two polls fail: the bot pauses after each, says so once and recovers at the first good poll,
// which log.txt shows too.
// The pauses are read from when the polls arrived: a poll comes no sooner than its pause, nor
// more than a loaded machine's second and a half later. Fails with no pause (the next poll at
// once), a constant pause (the second as short as the first), an ignored retry_after (one second
// instead of two), or a retry_after doubled like a failure's pause (four seconds).
TEST_P(PollFaults, TheBotPausesReportsOnceAndAnswersAgain) {
  constexpr milliseconds SLACK{1500};
  Bot bot;
  GetParam().inject(bot.api, 2);
  bot.api.queueInlineQuery("after the outage");
  bot.process->start();
  ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", 1, WAIT)) << bot.process->console();

  const auto polls = bot.api.requests("getUpdates");
  ASSERT_GE(polls.size(), 3u);
  const milliseconds pauses[] = {GetParam().first, GetParam().second};
  for (size_t i = 0; i < std::size(pauses); ++i) {
    SCOPED_TRACE("pause " + std::to_string(i + 1));
    const auto gap = std::chrono::duration_cast<milliseconds>(polls[i + 1].arrived - polls[i].arrived);
    EXPECT_GE(gap, pauses[i]);
    EXPECT_LT(gap, pauses[i] + SLACK);
  }
  EXPECT_EQ(polls[2].status, 200);
  bot.stop();

  const std::string console = bot.process->console();
  size_t reports = 0;
  for (size_t at = console.find("polling failed"); at != std::string::npos; at = console.find("polling failed", at + 1))
    ++reports;
  EXPECT_EQ(reports, 1u) << console;
  EXPECT_EQ(console.find("Telegram API request failed"), std::string::npos) << "a line per failed poll\n" << console;
  EXPECT_NE(console.find(GetParam().reported), std::string::npos) << console;
  EXPECT_NE(console.find("[WARN ] polling works again after "), std::string::npos) << console;
  size_t failed = 0, works = 0;
  for (const auto& line : bot.process->logFile()) {
    failed += line.find("polling failed") != std::string::npos;
    works += line.find("polling works again after ") != std::string::npos;
  }
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(works, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PollFaults,
    testing::Values(
        FaultRow{"html502",
                 [](emulator::BotApi& api, int times) {
                   api.addFault("getUpdates", {502, "<html><body>502 Bad Gateway</body></html>", "text/html", times});
                 },
                 "HTTP 502", seconds(1), seconds(2)},
        FaultRow{"notJson",
                 [](emulator::BotApi& api, int times) {
                   api.addFault("getUpdates", {200, "not json", "text/plain", times});
                 },
                 "not a Bot API answer", seconds(1), seconds(2)},
        FaultRow{"internalError",
                 [](emulator::BotApi& api, int times) {
                   api.setRefusal("getUpdates", 500, "Internal Server Error: restart", times);
                 },
                 "500 \"Internal Server Error: restart\"", seconds(1), seconds(2)},
        FaultRow{"tooManyRequests",
                 [](emulator::BotApi& api, int times) { api.setTooManyRequests("getUpdates", 2, times); }, "429",
                 seconds(2), seconds(2)},
        FaultRow{"unauthorized",
                 [](emulator::BotApi& api, int times) { api.setRefusal("getUpdates", 401, "Unauthorized", times); },
                 "401 \"Unauthorized\"", seconds(1), seconds(2)},
        FaultRow{"transport",
                 [](emulator::BotApi& api, int times) {
                   api.addFault("getUpdates", {200, std::string(17 << 20, ' '), "application/json", times});
                 },
                 "no answer from the Bot API: answer larger than 16 MiB", seconds(1), seconds(2)}),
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

// A signal ends the bot at once wherever it is and confirms exactly the updates it handled. The
// pause is a rate limit's 30 s, far past the five seconds the stop may take: fails if the pause
// does not end at the signal. A /start reply is held until the bot has taken the signal: fails if
// the stop drops the reply in flight, or leaves the query handled beside it unconfirmed.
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
      bot.api.setTooManyRequests("getUpdates", 30, -1);
      bot.process->start();
      ASSERT_TRUE(bot.api.waitFor("getUpdates", 1, WAIT));
      break;
    case Phase::HANDLER:
      // Both in the first batch; the stop comes while the reply is held, after the answer.
      bot.api.queueMessage("/start");
      confirmed = bot.api.queueInlineQuery("answered beside it");
      bot.api.holdAnswers("sendMessage");
      bot.process->start();
      ASSERT_TRUE(bot.api.waitForReceived("sendMessage", 1, WAIT));
      ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", 1, WAIT));
      break;
  }
  bot.process->signal(GetParam().sig);
  if (GetParam().phase == Phase::HANDLER) {
    ASSERT_TRUE(bot.process->tookSignal(GetParam().sig, WAIT));
    bot.api.releaseAnswers("sendMessage");
  }
  bot.expectOrderlyEnd();

  if (GetParam().phase == Phase::HANDLER) {
    ASSERT_EQ(bot.count("sendMessage"), 1u);
    EXPECT_EQ(bot.api.requests("sendMessage")[0].status, 200);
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

struct FrozenRow {
  const char* name;
  // Brings the bot to where the stop comes; the id of the last update it handled.
  std::function<int64_t(emulator::BotApi&)> freeze;
  bool unconfirmed;  // the confirmation can't get through
};

class StopWhateverTheServiceDoes : public testing::TestWithParam<FrozenRow> {};

// A stop once waited for a /start reply the service held (8 s), for a frozen service's answer to
// the confirmation (5 s, 6 s with answers in flight), and then lost that confirmation without a
// word. Fails if any of them holds the stop past two seconds, or if a confirmation that did not get
// through is not one WARN line naming its offset.
TEST_P(StopWhateverTheServiceDoes, EndsWithinTwoSecondsAndSaysWhatWasNotConfirmed) {
  Bot bot;
  bot.start();
  const int64_t last = GetParam().freeze(bot.api);
  bot.process->signal(SIGTERM);
  const auto status = bot.process->waitForExit(seconds(2));
  bot.api.releaseAnswers("");
  ASSERT_TRUE(status.has_value()) << "still running two seconds after the signal\n" << bot.process->console();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << bot.process->console();
  std::vector<std::string> unconfirmed;
  for (const auto& line : bot.process->logFile())
    if (line.find("were not confirmed") != std::string::npos) unconfirmed.push_back(line);
  if (!GetParam().unconfirmed) {
    EXPECT_TRUE(unconfirmed.empty()) << bot.process->console();
    return;
  }
  ASSERT_EQ(unconfirmed.size(), 1u) << bot.process->console();
  EXPECT_NE(unconfirmed[0].find("[WARN ] the updates handled before offset " + std::to_string(last + 1) +
                                " were not confirmed ("),
            std::string::npos)
      << unconfirmed[0];
}

INSTANTIATE_TEST_SUITE_P(Services, StopWhateverTheServiceDoes,
                         testing::Values(FrozenRow{"heldStartReply",
                                                   [](emulator::BotApi& api) {
                                                     api.holdAnswers("sendMessage");
                                                     const int64_t id = api.queueMessage("/start");
                                                     EXPECT_TRUE(api.waitForReceived("sendMessage", 1, WAIT));
                                                     EXPECT_TRUE(api.waitForPoll(WAIT));
                                                     return id;
                                                   },
                                                   false},
                                         FrozenRow{"frozen",
                                                   [](emulator::BotApi& api) {
                                                     const int64_t id = api.queueInlineQuery("answered");
                                                     EXPECT_TRUE(api.waitFor("answerInlineQuery", 1, WAIT));
                                                     EXPECT_TRUE(api.waitForPoll(WAIT));
                                                     api.holdAnswers("");
                                                     return id;
                                                   },
                                                   true},
                                         FrozenRow{"frozenWithAnswersInFlight",
                                                   [](emulator::BotApi& api) {
                                                     api.holdAnswers("answerInlineQuery");
                                                     const int64_t id = api.queueInlineQuery("held");
                                                     EXPECT_TRUE(api.waitForReceived("answerInlineQuery", 1, WAIT));
                                                     EXPECT_TRUE(api.waitForPoll(WAIT));
                                                     api.holdAnswers("");
                                                     return id;
                                                   },
                                                   true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stopped while the service holds the replies to three /start commands (three chats): the replies
// were all in flight at once, the stop does not wait for them, and the next start answers only the
// new command. Fails if a reply waits for another chat's, or if the stop leaves the three to be
// answered again.
TEST(Restart, HandlesNoUpdateTwice) {
  Bot bot;
  for (int64_t chat = 1; chat <= 3; ++chat) bot.api.queueMessage("/start", chat);
  bot.api.holdAnswers("sendMessage");
  bot.process->start();
  ASSERT_TRUE(bot.api.waitForReceived("sendMessage", 3, WAIT)) << bot.process->console();
  bot.process->signal(SIGTERM);
  bot.expectOrderlyEnd();
  EXPECT_EQ(bot.api.confirmedOffset(), 4);
  bot.api.releaseAnswers("sendMessage");
  ASSERT_TRUE(bot.api.waitFor("sendMessage", 3, WAIT));  // recorded, though the bot is gone

  BotProcess again({bot.api.token(), bot.api.baseUrl(), "", baseEnv()});
  bot.api.clearRequests();
  again.start();
  bot.api.queueMessage("/start", 4);
  ASSERT_TRUE(bot.api.waitFor("sendMessage", 1, WAIT)) << again.console();
  ASSERT_TRUE(bot.api.waitForPoll(WAIT));
  std::vector<std::string> chats;
  for (const auto& reply : bot.api.requests("sendMessage")) chats.push_back(reply.params.at("chat_id"));
  EXPECT_EQ(chats, (std::vector<std::string>{"4"}));
  again.signal(SIGINT);
  EXPECT_TRUE(again.waitForExit(seconds(5)).has_value());
}

struct DropRow {
  const char* name;
  bool https;
  const char* method;  // whose every fifth request is read and its connection closed; "" = every method
};

void PrintTo(const DropRow& row, std::ostream* out) { *out << row.name; }

class LostConnections : public testing::TestWithParam<DropRow> {};

// A request whose connection closes before any of its answer came (a front reloading between the
// bot and the service) is sent once more on a new connection when a repeat is harmless: with every
// fifth one lost, every query is answered and accepted exactly once, and nothing is logged about
// them. A /start reply may have reached the service: libcurl's own retry over a kept connection
// aside, it is not sent again, and one lost for good is one WARN line.
TEST_P(LostConnections, CostNothing) {
  const DropRow& row = GetParam();
  Bot bot(row.https);
  bot.start();
  bot.api.setDropEvery(5, row.method);
  constexpr size_t QUERIES = 40, STARTS = 10;
  std::set<std::string> ids;
  // One query at a time: with at most three requests in flight, a request sent again is never the
  // next fifth, which would lose it for good (a second failure is the call's failure). A /start goes
  // before its round's query, so that the query's answer says the bot has handled it: counting the
  // replies received would count a reply libcurl sent again twice, and stop before the last /start.
  for (size_t i = 1; i <= QUERIES; ++i) {
    if (i % (QUERIES / STARTS) == 0) bot.api.queueMessage("/start");
    std::string id;
    bot.api.queueInlineQuery("query " + std::to_string(i), 1001, &id);
    ids.insert(id);
    ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", i, WAIT)) << bot.process->console();
  }
  bot.stop();

  const auto lost = *row.method ? bot.api.requests(row.method) : bot.api.requests();
  EXPECT_GE(std::count_if(lost.begin(), lost.end(), [](const emulator::Request& r) { return r.status == 0; }),
            QUERIES / 5 - 1);
  std::map<std::string, size_t> accepted;
  for (const auto& a : bot.api.requests("answerInlineQuery")) {
    if (a.status == 200) ++accepted[a.params.at("inline_query_id")];
    else if (a.status != 0) ADD_FAILURE() << a.status << " " << a.answer;
  }
  std::map<std::string, size_t> once;
  for (const auto& id : ids) once[id] = 1;
  EXPECT_EQ(accepted, once);
  for (const auto& reply : bot.api.requests("sendMessage")) EXPECT_TRUE(reply.status == 200 || reply.status == 0);
  size_t repliesLost = 0;
  for (const auto& line : bot.process->logFile()) {
    if (line.find("[WARN ] Telegram API request failed: sendMessage ") != std::string::npos)
      ++repliesLost;
    else
      ADD_FAILURE() << line;
  }
  EXPECT_EQ(bot.api.count("sendMessage") + repliesLost, STARTS);
}

INSTANTIATE_TEST_SUITE_P(EveryFifth, LostConnections,
                         testing::Values(DropRow{"answersOverHttp", false, "answerInlineQuery"},
                                         DropRow{"everyRequestOverHttps", true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
