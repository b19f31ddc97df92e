// The confined bot against hostile answers and a failing last step: it stays up, passes what it
// can't use, and ends in order.
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "common/updates.h"
#include "runningbot.h"

namespace {

// Waits until the bot's console holds `text`.
bool waitForConsole(const BotProcess& bot, const std::string& text, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (bot.console().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// The fault is made when its test runs: gtest makes every row in every process of the test binary,
// and ctest starts one per test.
struct HostileRow {
  const char* name;
  std::function<emulator::Fault()> fault;
  const char* logged;  // what the console must say about it
};

class HostilePoll : public testing::TestWithParam<HostileRow> {};

// Each of these answers once killed, looped or silenced the bot; now it is logged, passed, and the
// next inline query is answered.
TEST_P(HostilePoll, TheBotStaysUpAndAnswersTheNextQuery) {
  Bot bot;
  bot.api.setNextUpdateId(2);  // the hostile answers hold update 1
  bot.api.addFault("getUpdates", GetParam().fault());
  bot.api.queueInlineQuery("after the hostile answer");
  bot.process->start();
  ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", 1, WAIT)) << bot.process->console();
  EXPECT_EQ(bot.api.requests("answerInlineQuery")[0].status, 200);
  bot.stop();
  EXPECT_NE(bot.process->console().find(GetParam().logged), std::string::npos) << bot.process->console();
}

std::string withText(const std::string& raw) {
  std::string body = testupdates::batch(json::array({testupdates::message(1, "PLACEHOLDER")}));
  return body.replace(body.find("PLACEHOLDER"), 11, raw);
}

std::string hugeBody() {
  std::string body = R"({"ok":true,"result":[{"update_id":1,"x":")";
  body.append(64 << 20, 'a');
  return body + R"("}]})";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostilePoll,
    testing::Values(HostileRow{"loneSurrogate",
                               [] {
                                 return emulator::Fault{200, withText("\\ud800"), "application/json", 2};
                               },
                               "skipped update 1"},
                    HostileRow{"rawFF",
                               [] {
                                 return emulator::Fault{200, withText("\xff"), "application/json", 2};
                               },
                               "skipped update 1"},
                    HostileRow{"body64MiB",
                               [] {
                                 return emulator::Fault{200, hugeBody()};
                               },
                               "answer larger than 16 MiB"},
                    HostileRow{"idInt64Max",
                               [] {
                                 return emulator::Fault{200, testupdates::batch(json::array({testupdates::message(
                                                                 std::numeric_limits<int64_t>::max(), "x")}))};
                               },
                               "update_id 9223372036854775807 can't be confirmed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ten inline queries, one update the service can't deliver as JSON, one more query: each good
// query once cost two failed polls and three seconds of pauses, the last one 33 s. Each update of
// the answer is parsed on its own: one poll answers every good query and passes the bad one. Fails
// if the bot pauses or reports a failed poll on the way, skips a good query, or polls the bad one
// again.
TEST(UnparsableUpdate, CostsTheQueriesAroundItNothingAndIsOneErrorLine) {
  Bot bot;
  const auto query = [](int64_t id) {
    const json from = {{"id", 1001}, {"is_bot", false}, {"first_name", "Ann"}};
    return json{{"update_id", id},
                {"inline_query", {{"id", "q" + std::to_string(id)}, {"from", from}, {"query", "q"}, {"offset", ""}}}};
  };
  const auto body = [&](int64_t first, int64_t last) {
    std::string text = testupdates::batch(json::array());
    text.resize(text.size() - 2);  // the "]}" closing the empty array
    for (int64_t id = first; id <= last; ++id) {
      if (id != first) text += ",";
      text += id == 11 ? R"({"update_id":11,"message":{"text":"\ud800"}})" : query(id).dump();
    }
    return text + "]}";
  };
  for (int64_t id = 1; id <= 10; ++id) bot.api.queueUpdate(query(id));
  bot.api.queueUpdate(query(12));
  bot.api.addFault("getUpdates", {200, body(1, 12)});
  bot.process->start();
  ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", 11, WAIT)) << bot.process->console();
  ASSERT_TRUE(bot.api.waitForPoll(WAIT));
  EXPECT_EQ(bot.api.confirmedOffset(), 13) << "the poll after the answer asks for what follows it";
  const auto polls = bot.api.requests("getUpdates");
  bot.stop();

  std::set<std::string> answered;
  for (const auto& a : bot.api.requests("answerInlineQuery")) {
    EXPECT_EQ(a.status, 200) << a.answer;
    answered.insert(a.params.at("inline_query_id"));
  }
  EXPECT_EQ(answered.size(), 11u);
  ASSERT_GE(polls.size(), 1u);
  EXPECT_EQ(polls[0].query.at("offset"), "1");
  EXPECT_EQ(polls[0].query.count("limit"), 0u);
  EXPECT_EQ(bot.process->console().find("polling failed"), std::string::npos) << bot.process->console();
  std::vector<std::string> logged = bot.process->logFile();
  ASSERT_EQ(logged.size(), 1u) << bot.process->console();
  EXPECT_NE(logged[0].find("[ERROR] skipped update 11: the Bot API's answer holding it is not valid JSON"),
            std::string::npos)
      << logged[0];
}

// A retry_after of 1e17 seconds is taken as an hour: the bot waits, still alive, and stops at once.
TEST(HostileRetryAfter, IsCutToAnHourAndTheBotStillStops) {
  Bot bot;
  bot.api.addFault("getUpdates", {429, R"({"ok":false,"error_code":429,"parameters":{"retry_after":1e17}})"});
  bot.process->start();
  EXPECT_TRUE(waitForConsole(*bot.process, "next poll in 3600 s", WAIT)) << bot.process->console();
  bot.stop(SIGTERM);
}

// A redirect to another host once started libcurl's resolver inside the sandbox, which killed the
// bot. It is now a failed answer: logged, and the next query is answered.
TEST(HostileRedirect, IsAFailedCallAndTheBotLives) {
  Bot bot;
  bot.start();
  emulator::Fault redirect{302, "", "text/html"};
  redirect.headers.emplace("Location", "http://elsewhere.invalid/bot" + bot.api.token() + "/answerInlineQuery");
  bot.api.addFault("answerInlineQuery", redirect);
  bot.api.queueInlineQuery("redirected");
  bot.api.queueInlineQuery("answered");
  ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", 2, WAIT)) << bot.process->console();
  EXPECT_EQ(bot.api.requests("answerInlineQuery")[1].status, 200);
  bot.stop();
}

struct LastStepRow {
  const char* name;
  std::function<void(emulator::BotApi&)> inject;
};

class LastConfirmation : public testing::TestWithParam<LastStepRow> {};

// The confirmation is the last call: an HTML 502 there once threw through main (status 159 under
// the filter), and a held one kept the bot for 30 s. Now: status 0, within its 5 s deadline.
TEST_P(LastConfirmation, FailingStillEndsWithStatusZero) {
  Bot bot;
  bot.start();
  bot.api.queueMessage("/start");
  ASSERT_TRUE(bot.api.waitFor("sendMessage", 1, WAIT));
  ASSERT_TRUE(bot.api.waitForPoll(WAIT));
  GetParam().inject(bot.api);
  bot.process->signal(SIGTERM);
  const auto status = bot.process->waitForExit(seconds(15));
  bot.api.releaseAnswers("");
  ASSERT_TRUE(status.has_value()) << bot.process->console();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n"
                                                               << bot.process->console();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LastConfirmation,
    testing::Values(LastStepRow{"html502",
                                [](emulator::BotApi& api) {
                                  api.addFault("getUpdates", {502, "<html>Bad Gateway</html>", "text/html", -1});
                                }},
                    LastStepRow{"held", [](emulator::BotApi& api) { api.holdAnswers("getUpdates"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// An answer the service holds no longer keeps a stop waiting for a 30 s deadline.
TEST(HeldAnswer, DoesNotHoldTheStopPastTheHandlersDeadline) {
  Bot bot;
  bot.start();
  bot.api.holdAnswers("answerInlineQuery");
  bot.api.queueInlineQuery("held");
  ASSERT_TRUE(bot.api.waitForReceived("answerInlineQuery", 1, WAIT));
  bot.process->signal(SIGTERM);
  const auto status = bot.process->waitForExit(seconds(20));
  bot.api.releaseAnswers("");
  ASSERT_TRUE(status.has_value()) << "still running 20 s after the stop\n" << bot.process->console();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << bot.process->console();
}

// config.json holds the token: readable by its group or by others, the bot says so once (as ssh
// does for keys) and starts anyway.
TEST(ConfigMode, ReadableByOthersIsOneWarning) {
  using std::filesystem::perms;
  struct Row {
    const char* name;
    perms mode;
    bool warned;
  };
  const Row rows[] = {
      {"0644", perms::owner_read | perms::owner_write | perms::group_read | perms::others_read, true},
      {"0640", perms::owner_read | perms::owner_write | perms::group_read, true},
      {"0600", perms::owner_read | perms::owner_write, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bot bot;
    bot.process = std::make_unique<BotProcess>(
        BotProcess::Settings{bot.api.token(), bot.api.baseUrl(), "", baseEnv(), false, -1, json::object(), row.mode});
    bot.start();
    bot.stop();
    const std::string warning =
        "config.json is readable by others (mode " + std::string(row.name) + ") but holds the bot token; chmod 600";
    EXPECT_EQ(bot.process->console().find(warning) != std::string::npos, row.warned) << bot.process->console();
    size_t inLog = 0;
    for (const auto& line : bot.process->logFile()) inLog += line.find(warning) != std::string::npos;
    EXPECT_EQ(inLog, row.warned ? 1u : 0u);
  }
}

}  // namespace
