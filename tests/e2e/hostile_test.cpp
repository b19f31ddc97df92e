// The confined bot against hostile answers and a failing last step: it stays up, passes what it
// can't use, and ends in order.
#include <sys/stat.h>

#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

#include "common/updates.h"
#include "runningbot.h"
#include "telegram/manager.h"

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
  size_t mostMiB = 0;  // the peak of the bot's memory must stay below this many MiB, when not 0
};

// The most memory the process has held, in KiB: its status' VmHWM.
size_t peakKiB(const std::string& status) {
  const auto at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6));
}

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
  if (GetParam().mostMiB) {
    EXPECT_LT(peakKiB(bot.process->procStatus()), GetParam().mostMiB << 10);
  }
  bot.stop();
  EXPECT_NE(bot.process->console().find(GetParam().logged), std::string::npos) << bot.process->console();
}

std::string withText(const std::string& raw) {
  std::string body = testupdates::batch(json::array({testupdates::message(1, "PLACEHOLDER")}));
  return body.replace(body.find("PLACEHOLDER"), 11, raw);
}

// An update whose message replies, and the message it replies to, and so on, `depth` messages deep.
std::string replyChain(int depth) {
  const std::string message = R"({"message_id":1,"date":1,"chat":{"id":1001,"type":"private"})";
  std::string body = R"({"ok":true,"result":[{"update_id":1,"message":)";
  for (int i = 1; i < depth; ++i) body += message + R"(,"reply_to_message":)";
  return body + message + "}" + std::string(depth - 1, '}') + "}]}";
}

// A getUpdates answer of `element` again and again, as many as 16 MiB holds.
std::string manyOf(const std::string& element) {
  std::string body = R"({"ok":true,"result":[)" + element;
  while (body.size() + element.size() + 3 < (16 << 20)) body += "," + element;
  return body + "]}";
}

// One update of 12 MB: a message of 300 000 entities.
std::string manyEntities() {
  std::string body = R"({"ok":true,"result":[{"update_id":1,"message":{"message_id":1,"date":1,)"
                     R"("chat":{"id":1001,"type":"private"},"text":"x","entities":[)";
  for (int i = 0; i < 300000; ++i) body += std::string(i ? "," : "") + R"({"type":"bold","offset":0,"length":1})";
  return body + "]}}]}";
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
                               "update_id 9223372036854775807 can't be confirmed"},
                    HostileRow{"idPastInt64",
                               [] {
                                 json update = testupdates::message(1, "x");
                                 update["update_id"] = uint64_t{1} << 63;
                                 return emulator::Fault{200, testupdates::batch(json::array({update}))};
                               },
                               "update_id 9223372036854775808 can't be confirmed"},
                    // Each of these once made the split of the answer loop for ever, filling the memory.
                    HostileRow{"arrayEndedByABrace",
                               [] {
                                 return emulator::Fault{200, R"({"ok":true,"result":[1})"};
                               },
                               "polling failed, HTTP 200, not a Bot API answer"},
                    HostileRow{"arrayOfABrace",
                               [] {
                                 return emulator::Fault{200, R"({"ok":true,"result":[})"};
                               },
                               "polling failed, HTTP 200, not a Bot API answer"},
                    HostileRow{"updateClosedTwice",
                               [] {
                                 return emulator::Fault{200, R"({"ok":true,"result":[{"update_id":1}}]})"};
                               },
                               "polling failed, HTTP 200, not a Bot API answer"},
                    HostileRow{"commaThenBrace",
                               [] {
                                 return emulator::Fault{200, R"({"ok":true,"result":[{"update_id":1},})"};
                               },
                               "polling failed, HTTP 200, not a Bot API answer"},
                    // Copied or walked, each of these once overflowed the stack.
                    HostileRow{"okNested200000Deep",
                               [] {
                                 return emulator::Fault{200, R"({"ok":)" + std::string(200000, '[') +
                                                                 std::string(200000, ']') + "}"};
                               },
                               "not a Bot API answer (JSON nested deeper than 256 levels at byte "},
                    HostileRow{"replyChain150000Deep",
                               [] {
                                 return emulator::Fault{200, replyChain(150000)};
                               },
                               "skipped update 1: it is nested deeper than 256 levels"},
                    // null is no text: the update is skipped, not read as one without it.
                    HostileRow{"textNull",
                               [] {
                                 json update = testupdates::message(1, "x");
                                 update["message"]["text"] = nullptr;
                                 return emulator::Fault{200, testupdates::batch(json::array({update}))};
                               },
                               "Json TypeError while processing Update: [json.exception.type_error.302] type must be "
                               "string, but is null"},
                    // Under the size limit, but the bot once peaked at 270 to 540 MiB reading each: killed
                    // at its memory bound, restarted, it polled the same answer again.
                    HostileRow{
                        "emptyObjects16MiB",
                        [] {
                          return emulator::Fault{200, manyOf("{}")};
                        },
                        "more updates of the answer failed or were skipped, the last: skipped an update without a "
                        "readable update_id: it holds none",
                        100},
                    HostileRow{
                        "numbers16MiB",
                        [] {
                          return emulator::Fault{200, manyOf("0")};
                        },
                        "more updates of the answer failed or were skipped, the last: skipped an update without a "
                        "readable update_id: it holds none",
                        100},
                    HostileRow{"entities300000",
                               [] {
                                 return emulator::Fault{200, manyEntities()};
                               },
                               "skipped update 1: it is made of more than 500000 values", 100}),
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

// A service's description once became journal records of its own choosing (after a NUL, a line
// break, or journald's 48 KiB line limit, each with its "<N>" priority) and real-looking lines in
// log.txt; an unknown update kind's key did the same. Under a journal every console line, and every
// line of log.txt, is now one of the bot's own, whole, with no control character in it.
TEST(ForgedRecords, NoTextFromTheServiceStartsALineOrARecordOfItsOwn) {
  Bot bot;
  const auto console = bot.process->dir() / "console.txt";
  std::ofstream{console};
  struct stat named {};
  ASSERT_EQ(::stat(console.c_str(), &named), 0);
  bot.process->addEnvironment("JOURNAL_STREAM=" + std::to_string(named.st_dev) + ":" + std::to_string(named.st_ino));
  const std::string forged = std::string("Bad Gateway\0<0>FORGED NUL\n<2>FORGED LF\r<3>FORGED CR\x1b[2J", 55) +
                             std::string(48 * 1024 - 1, 'a') + "<0>FORGED LONG";
  bot.api.setRefusal("getUpdates", 502, forged, 1, {{"retry_after", 1}});
  bot.api.queueUpdate({{"update_id", 1}, {"odd\n<2>FORGED KIND", {{"n", 1}}}});
  bot.process->start();
  ASSERT_TRUE(waitForConsole(*bot.process, "unhandled update: 1", WAIT)) << bot.process->console();
  bot.stop(SIGTERM);

  const std::regex OWN(R"(^<[2-7]>[^\x00-\x1f\x7f]*$)");
  const std::regex STAMPED(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[(FATAL|ERROR|WARN |NOTE |INFO |DEBUG|TRACE)\] [^\x00-\x1f\x7f]*$)");
  const std::string shown = bot.process->console();
  std::istringstream lines(shown);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, OWN)) << line.substr(0, 300);
    EXPECT_LE(line.size(), 4096u);
  }
  EXPECT_EQ(shown.find('\0'), std::string::npos);
  EXPECT_TRUE(holds(shown, "Bad Gateway\\x00<0>FORGED NUL\\n<2>FORGED LF\\r<3>FORGED CR\\x1b[2Jaaa")) << shown.substr(0, 1000);
  EXPECT_TRUE(holds(shown, "unhandled update: 1 odd\\n<2>FORGED KIND")) << shown;
  const auto logged = bot.process->logFile();
  EXPECT_FALSE(logged.empty());
  for (const std::string& line : logged) EXPECT_TRUE(std::regex_match(line, STAMPED)) << line.substr(0, 300);
}

// A webhook set on the token once left the bot deaf for ever (every poll refused with 409): the
// bot deletes it before it polls, says so naming it (its secret path, the token, not shown), keeps
// the updates that waited, and answers them.
TEST(WebhookAtStart, IsDeletedBeforePollingAndTheWaitingUpdatesAreHandled) {
  Bot bot;
  TelegramAPI::Manager setter(bot.api.token(), bot.api.baseUrl());
  ASSERT_TRUE(setter.call("setWebhook", json{{"url", "https://hook.example/bot" + bot.api.token() + "/in"}}.dump()).ok);
  bot.api.queueInlineQuery("waited while the webhook was set");
  bot.process->start();
  ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", 1, WAIT)) << bot.process->console();
  bot.stop();
  EXPECT_TRUE(holds(bot.process->console(),
                    "[WARN ] a webhook is set on the token (https://hook.example/bot<token>/in): deleting it, so that "
                    "polling gets the updates; those waiting are kept"))
      << bot.process->console();
  const auto deleted = bot.api.requests("deleteWebhook");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].params.count("drop_pending_updates"), 0u);
  EXPECT_EQ(deleted[0].arrived < bot.api.requests("getUpdates").at(0).arrived, true) << "deleted before the poll";
  EXPECT_EQ(bot.api.requests("answerInlineQuery")[0].status, 200);
}

// A service that refuses the deletion leaves a bot that could never poll: the start fails as a
// refused token does, one FATAL line and status 1, or 75 for a server error.
TEST(WebhookAtStart, ADeletionThatFailsFailsTheStart) {
  struct Row {
    const char* name;
    int code;
    int status;
  };
  const Row rows[] = {{"refused", 400, 1}, {"server error", 500, 75}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bot bot;
    TelegramAPI::Manager setter(bot.api.token(), bot.api.baseUrl());
    ASSERT_TRUE(setter.call("setWebhook", json{{"url", "https://hook.example/in"}}.dump()).ok);
    bot.api.setRefusal("deleteWebhook", row.code, "Bad Request: no", -1);
    bot.process->start();
    const auto status = bot.process->waitForExit(WAIT);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == row.status) << bot.process->console();
    EXPECT_TRUE(holds(bot.process->console(), "[FATAL] can't delete the webhook (deleteWebhook: the Bot API answered "))
        << bot.process->console();
    EXPECT_EQ(bot.api.requests("getUpdates").size(), 0u);
  }
}

// A console nobody reads (a pipe whose reader never reads, 1500 answers' lines queued) once held the
// bot in a write, past its stop: lines that don't fit are dropped and counted, the answers go on,
// and SIGTERM ends it in order.
TEST(StuckConsole, HoldsNeitherTheAnswersNorTheStop) {
  Bot bot;
  const auto fifo = std::filesystem::temp_directory_path() / ("quorvel_console_" + std::to_string(::getpid()));
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  BotProcess::Settings settings{bot.api.token(), bot.api.baseUrl(), "", baseEnv()};
  settings.terminal = fifo.string();  // opened for reading and writing: it has a reader that never reads
  bot.process = std::make_unique<BotProcess>(settings);
  bot.process->start();
  ASSERT_TRUE(bot.api.waitForPoll(WAIT));
  for (int i = 0; i < 1500; ++i) bot.api.queueInlineQuery("query " + std::to_string(i));
  ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", 1500, WAIT));
  bot.process->signal(SIGTERM);
  const auto status = bot.process->waitForExit(seconds(5));
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  const auto logged = bot.process->logFile();
  ASSERT_FALSE(logged.empty());
  EXPECT_TRUE(std::regex_search(logged.back(), std::regex(R"(\[WARN \] the console did not take \d+ lines in all$)")))
      << logged.back();
  std::filesystem::remove(fifo);
}

}  // namespace
