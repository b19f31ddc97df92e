// Answers a hostile or broken service may give, and what the client must make of them: nothing
// may leave it deaf, looping on one update, or holding unbounded memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

#include "common/client.h"
#include "common/updates.h"
#include "telegram/callbackquery.h"
#include "telegram/inlinequery.h"

using TelegramAPI::Failure;
using TelegramAPI::json;
using TelegramAPI::Manager;
using TelegramAPI::ManagerTestAccess;
using testsupport::ManagerTest;
using testsupport::MessagesTest;
using testupdates::batch;
using testupdates::message;

namespace {

class HostileTest : public MessagesTest {
 protected:
  // The query of the n-th poll since the test began.
  std::map<std::string, std::string> poll(size_t n) const {
    const auto polls = api.requests("getUpdates");
    return n < polls.size() ? polls[n].query : std::map<std::string, std::string>{};
  }
};

// After a quiet week the service numbers updates again from a lower id: the offset must follow the
// batch, or the same update comes back on every poll and is answered each time.
TEST_F(HostileTest, IdsThatRestartLowerAreHandledOnceAndTheOffsetEndsPastThem) {
  api.queueUpdate(message(1000, "before the quiet week"));
  ASSERT_TRUE(manager->getUpdates());
  ASSERT_TRUE(manager->confirmUpdates());  // the quiet week's polls confirm it
  api.setNextUpdateId(5);
  json later = message(0, "after it");
  later.erase("update_id");
  api.queueUpdate(later);
  ASSERT_TRUE(manager->getUpdates());
  EXPECT_EQ(ManagerTestAccess::lastUpdate(*manager), 5);
  ASSERT_TRUE(manager->confirmUpdates());
  EXPECT_EQ(handled, (std::vector<std::string>{"before the quiet week", "after it"}));
  EXPECT_EQ(api.confirmedOffset(), 6);
  EXPECT_EQ(api.pendingUpdates(), 0u);
}

// "0,0,…", n of them.
std::string zeros(size_t n) {
  std::string text = "0";
  for (size_t i = 1; i < n; ++i) text += ",0";
  return text;
}

struct UnparsableRow {
  const char* name;
  std::string text;  // raw, as it stands in the body
  std::string why = "the Bot API's answer holding it is not valid JSON";
};

class UnparsableUpdate : public HostileTest, public testing::WithParamInterface<UnparsableRow> {
 protected:
  // A getUpdates answer of these messages, the one with id `bad` holding the raw text. Each good one
  // holds an array: the split counts "[" as it counts "{".
  std::string answer(const std::vector<int64_t>& ids, int64_t bad = 0) const {
    json updates = json::array();
    for (const int64_t id : ids) {
      updates.push_back(message(id, id == bad ? "PLACEHOLDER" : std::to_string(id)));
      if (id != bad) updates.back()["message"]["entities"] = json::array({{{"type", "bold"}, {"offset", 0}, {"length", 1}}});
    }
    std::string body = batch(updates);
    if (const auto at = body.find("PLACEHOLDER"); at != std::string::npos) body.replace(at, 11, GetParam().text);
    return body;
  }
};

// One update the service can't deliver as JSON (a lone surrogate escape, a byte that is no UTF-8)
// once kept the bot on its batch for ever, or cost each good update around it a poll of its own.
// Each update is parsed on its own: the bad one is passed by its id in the same poll, whatever the
// service does with limit. Fails if a good update is lost or handled twice, or if the bad one is
// fetched again.
TEST_P(UnparsableUpdate, CostsOnlyItself) {
  api.addFault("getUpdates", {200, answer({1, 2, 3, 4}, 3)});
  api.addFault("getUpdates", {200, answer({5, 6}, 5)});  // the last good one after the bad one
  api.addFault("getUpdates", {200, answer({7}, 7)});     // nothing good at all
  api.addFault("getUpdates", {200, batch(json::array())});
  for (int polls = 0; polls < 4; ++polls) ASSERT_TRUE(manager->getUpdates()) << "poll " << polls;

  const char* offsets[] = {"1", "5", "7", "8"};
  for (size_t i = 0; i < std::size(offsets); ++i) {
    EXPECT_EQ(poll(i)["offset"], offsets[i]) << "poll " << i;
    EXPECT_EQ(poll(i).count("limit"), 0u) << "poll " << i;
  }
  EXPECT_EQ(handled, (std::vector<std::string>{"1", "2", "4", "6"}));
  const std::string why = GetParam().why;
  EXPECT_EQ(log.lines("ERROR"), (std::vector<std::string>{"skipped update 3: " + why, "skipped update 5: " + why,
                                                          "skipped update 7: " + why}));

  // A body that holds no update at all (an HTML page) is a failed poll.
  api.clearFaults();
  api.addFault("getUpdates", {200, "<html>" + GetParam().text + "</html>", "text/html"});
  EXPECT_FALSE(manager->getUpdates());
  EXPECT_EQ(manager->lastFailure().kind, Failure::MALFORMED);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, UnparsableUpdate,
    testing::Values(UnparsableRow{"loneSurrogate", "\\ud800"}, UnparsableRow{"rawFF", "\xff"},
                    // what the answer's split must see inside a string
                    UnparsableRow{"bracketsAndQuotes", "\\ud800\\\"]},[{\\\\"},
                    // JSON, but deep enough to overflow the stack of whatever walks it
                    UnparsableRow{"nested100000Deep",
                                  "x\",\"deep\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"y\":\"",
                                  "it is nested deeper than 256 levels"},
                    // JSON, but a tree too large for the memory (at 16 MiB)
                    UnparsableRow{"madeOf500001Values", "x\",\"wide\":[" + zeros(500000) + "],\"y\":\"",
                                  "it is made of more than 500000 values"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a front answers while the service restarts, or a body cut off, once ended a program with
// the JSON library's exception out of a typed call or the poll. Every call reports such an answer
// as a failed call (MALFORMED) instead, logged once at WARN (the poll leaves that to its caller); a
// result of the wrong shape is one too, where the method has a result to read.
TEST_F(HostileTest, NoCallLetsAnExceptionOutForWhatTheServiceSends) {
  struct Fault {
    const char* name;
    emulator::Fault fault;
    bool envelope;  // the Bot API's envelope, ok true without a result
  };
  const Fault faults[] = {
      {"html 502", {502, "<html><body>Bad Gateway</body></html>", "text/html"}, false},
      {"not json", {200, "not json", "text/plain"}, false},
      {"empty body", {200, ""}, false},
      {"truncated", {200, R"({"ok":true,"result":{"message_id":1,"da)"}, false},
      {"an array", {200, "[1,2]"}, false},
      {"ok a string", {200, R"({"ok":"true"})"}, false},
      {"no ok", {200, R"({"result":1})"}, false},
      {"no result", {200, R"({"ok":true})"}, true},
      // Each of these once made the poll's split loop for ever, gigabytes of empty elements in seconds.
      {"an array ended by a brace", {200, R"({"ok":true,"result":[1})"}, false},
      {"an array of a brace", {200, R"({"ok":true,"result":[})"}, false},
      {"an update closed twice", {200, R"({"ok":true,"result":[{"update_id":1}}]})"}, false},
      {"a comma, then a brace", {200, R"({"ok":true,"result":[{"update_id":1},})"}, false},
      // "ok" was copied, recursively: the stack overflowed.
      {"ok nested 200000 deep", {200, R"({"ok":)" + std::string(200000, '[') + std::string(200000, ']') + "}"}, false},
      {"a result nested 200000 deep",
       {200, R"({"ok":true,"result":)" + std::string(200000, '[') + std::string(200000, ']') + "}"},
       false},
      // Under the size limit, but more values than one text may hold.
      {"a result of 510000 values", {200, R"({"ok":true,"result":[)" + zeros(510000) + "]}"}, false},
  };
  struct Call {
    const char* method;
    std::function<bool(Manager&)> made;
    bool readsResult;  // a result of the wrong shape fails it
    size_t warnings = 1;
  };
  json results = json::array();
  const Call calls[] = {
      {"getMe", [](Manager& m) { return m.call("getMe").ok; }, false},
      {"sendMessage", [](Manager& m) { return static_cast<bool>(m.sendMessage(1001, "hi", nullptr)); }, true},
      {"answerCallbackQuery", [](Manager& m) { return m.answerCallbackQuery("c", "", false, 0, ""); }, true},
      {"deleteMessage", [](Manager& m) { return m.deleteMessage(1001, 1); }, true},
      {"setMyCommands", [](Manager& m) { return m.setMyCommands(); }, true},
      {"sendPhoto", [](Manager& m) { return m.sendPhoto(1001, "AgAD"); }, false},
      {"answerInlineQuery",
       [&](Manager& m) { return m.answerInlineQuery("q", results, 0, false, "", "", "", false); }, false},
      {"getUpdates", [](Manager& m) { return m.getUpdates(); }, true, 0},
  };
  for (const Fault& fault : faults) {
    // Its own client: a failure like one before it within a minute is counted, not told.
    manager = std::make_unique<Manager>(api.token(), api.baseUrl(), caFile());
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(fault.name) + ", " + call.method);
      log.clear();
      api.clearFaults();
      api.addFault(call.method, fault.fault);
      bool ok = true;
      EXPECT_NO_THROW(ok = call.made(*manager));
      const bool refused = !fault.envelope || call.readsResult;
      EXPECT_EQ(ok, !refused);
      if (!refused) continue;
      EXPECT_EQ(manager->lastFailure().kind, Failure::MALFORMED) << manager->lastFailure().describe();
      EXPECT_EQ(manager->lastFailure().httpStatus, fault.fault.status);
      const auto warnings = log.lines("WARN ");
      ASSERT_EQ(warnings.size(), call.warnings) << testing::PrintToString(warnings);
      if (call.warnings) {
        EXPECT_EQ(warnings[0].rfind("Telegram API request failed: " + std::string(call.method) + " HTTP ", 0), 0u)
            << warnings[0];
      }
    }
  }
  // An asynchronous call's completion learns the same.
  api.addFault("sendMessage", {502, "<html></html>", "text/html"});
  std::optional<TelegramAPI::Outcome> outcome;
  manager->sendMessageAsync(1001, "hi", nullptr, [&](const TelegramAPI::Outcome& o) { outcome = o; });
  ASSERT_TRUE(manager->finishTransfers(testsupport::WAIT));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->failure.kind, Failure::MALFORMED);
}

// A service that fails every answer must not fill the log: the first failure of a kind is told at
// once with its path, the rest are counted, and the count is told when the calls are finished, or
// at the latest when the client goes; another method, or another kind of failure, is told apart.
TEST_F(HostileTest, RepeatedFailuresOfACallAreOneLineAndACount) {
  struct Row {
    const char* name;
    std::function<void()> fault;
    const char* told;  // how the line of the answers' failure begins after the method
  };
  const Row rows[] = {
      {"html 200", [&] { api.addFault("answerInlineQuery", {200, "<html></html>", "text/html", -1}); }, "HTTP 200, "},
      {"connection dropped", [&] { api.setDropEvery(1, "answerInlineQuery"); }, ""},
  };
  constexpr int ANSWERS = 50, LATER = 5;
  const std::string answers = "Telegram API request failed: answerInlineQuery " ;
  const std::string counted = " of this kind since its last line, this the latest)";
  const std::string post = "inline_query_id=q&results=[]";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    manager = std::make_unique<Manager>(api.token(), api.baseUrl(), caFile());
    api.clearFaults();
    row.fault();
    api.addFault("sendMessage", {502, "<html></html>", "text/html"});
    log.clear();
    int failed = 0;
    for (int i = 0; i < ANSWERS; ++i) {
      manager->requestAsync("answerInlineQuery", post, [&](const TelegramAPI::Outcome& o) { failed += !o.ok; });
      if (i == ANSWERS / 2) {
        EXPECT_FALSE(manager->sendMessage(1001, "hi", nullptr));
      }
    }
    ASSERT_TRUE(manager->finishTransfers(testsupport::WAIT));
    ASSERT_EQ(failed, ANSWERS);
    auto warnings = log.lines("WARN ");
    ASSERT_EQ(warnings.size(), 3u) << testing::PrintToString(warnings);
    const auto first = std::find_if(warnings.begin(), warnings.end(),
                                    [&](const std::string& l) { return l.rfind(answers + row.told, 0) == 0; });
    ASSERT_NE(first, warnings.end()) << testing::PrintToString(warnings);
    EXPECT_EQ(first->find(counted), std::string::npos) << *first;
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& l) { return l.rfind("Telegram API request failed: sendMessage HTTP 502", 0) == 0; }),
              1)
        << testing::PrintToString(warnings);
    EXPECT_EQ(warnings[2].rfind(answers + row.told, 0), 0u) << warnings[2];
    EXPECT_NE(warnings[2].find("(" + std::to_string(ANSWERS - 1) + counted), std::string::npos) << warnings[2];

    // Still within the minute: counted again, and told when the client goes.
    log.clear();
    for (int i = 0; i < LATER; ++i) EXPECT_FALSE(manager->call("answerInlineQuery", post).ok);
    EXPECT_TRUE(log.lines("WARN ").empty()) << testing::PrintToString(log.lines("WARN "));
    manager.reset();
    warnings = log.lines("WARN ");
    ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(warnings);
    EXPECT_EQ(warnings[0].rfind(answers + row.told, 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("(" + std::to_string(LATER) + counted), std::string::npos) << warnings[0];
  }
}

// Outside numbers: an id that can't be incremented is refused (its offset would overflow), and a
// batch of nothing but such ids is a failed poll, so the caller pauses instead of spinning.
TEST_F(HostileTest, AnIdThatCannotBeIncrementedIsRefused) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  // The line names the id as the text says it: one past int64 once read as -9223372036854775808.
  for (const json& id : {json(max), json(uint64_t{1} << 63), json(-1)}) {
    SCOPED_TRACE(id.dump());
    json update = message(0, "overflow");
    update["update_id"] = id;
    api.addFault("getUpdates", {200, batch(json::array({update}))});
    log.clear();
    EXPECT_FALSE(manager->getUpdates());
    EXPECT_EQ(manager->lastFailure().kind, Failure::MALFORMED);
    EXPECT_EQ(manager->lastFailure().describe(), "HTTP 200, no update of the batch can be confirmed");
    EXPECT_EQ(ManagerTestAccess::lastUpdate(*manager), 0);
    const auto errors = log.lines("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Exception thrown while processing Update: update_id " + id.dump() +
                                      " can't be confirmed call: "))
        << errors[0];
  }

  api.addFault("getUpdates", {200, batch(json::array({message(max, "overflow"), message(3, "fine")}))});
  EXPECT_TRUE(manager->getUpdates());
  EXPECT_EQ(ManagerTestAccess::lastUpdate(*manager), 3);
  EXPECT_EQ(handled, (std::vector<std::string>{"fine"}));
  EXPECT_EQ(log.lines("ERROR").size(), 2u);
}

// An answer of millions of elements that are no updates once logged one ERROR line each: 8 million
// lines for 16 MiB. The first few of an answer are told, the others counted in one line; every good
// update among them is still handled, once, and the next answer is told anew. Read whole, split
// for a byte that is no UTF-8, and split for holding more values than one text may.
TEST_F(HostileTest, AnAnswersFailedUpdatesAreAFewLinesAndACount) {
  const std::string typeError =
      "Json TypeError while processing Update: [json.exception.type_error.304] cannot use at() with number"
      " (update without an id, (none))";
  const std::string noId = "skipped an update without a readable update_id: it holds none";
  struct Row {
    const char* name;
    std::string extra;  // one more element after the good updates
    size_t bad;         // how many "0" between the good updates
    std::string told;   // the line of each "0"
    std::string last;   // the line of the extra element, told as the last
  };
  const Row rows[] = {
      {"read whole", "1", 20, typeError, typeError},
      {"split", "\"\xff\"", 20, noId, noId},
      {"past the bound", "0", TelegramAPI::MAX_JSON_VALUES, noId, noId},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    handled.clear();
    std::string body = R"({"ok":true,"result":[)" + message(1, "1").dump();
    for (size_t i = 0; i < row.bad / 2; ++i) body += ",0";
    body += "," + message(2, "2").dump();
    for (size_t i = row.bad / 2; i < row.bad; ++i) body += ",0";
    body += "," + message(3, "3").dump() + "," + row.extra + "]}";
    api.setNextUpdateId(4);
    api.addFault("getUpdates", {200, body});
    api.addFault("getUpdates", {200, "{\"ok\":true,\"result\":[0," + message(4, "4").dump() + "]}"});
    log.clear();
    ASSERT_TRUE(manager->getUpdates());
    EXPECT_EQ(handled, (std::vector<std::string>{"1", "2", "3"}));
    std::vector<std::string> lines(5, row.told);
    lines.push_back(std::to_string(row.bad + 1 - 5) +
                    " more updates of the answer failed or were skipped, the last: " + row.last);
    EXPECT_EQ(log.lines("ERROR"), lines);
    log.clear();
    ASSERT_TRUE(manager->getUpdates());
    EXPECT_EQ(handled, (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(log.lines("ERROR"), std::vector<std::string>{typeError});
    api.clearFaults();
  }
}

// A refusal's description goes into log lines and the service manager's status: one of 300 KB
// once made every later notification too large to send. What is kept is bounded, cut between
// characters.
TEST_F(HostileTest, ARefusalsDescriptionIsKeptBounded) {
  std::string cyrillic = "x";  // two-byte letters from byte 1 on: byte 1024 is inside one
  for (int i = 0; i < 600; ++i) cyrillic += "\xD0\x96";
  struct Row {
    const char* name;
    std::string description;
    size_t keptBytes;  // of it, "..." after them when cut
  };
  const Row rows[] = {
      {"300 KB", std::string(300000, 'd'), 1024},
      {"a character across the bound", cyrillic, 1023},
      {"short", "Bad Request: chat not found", 27},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    api.setRefusal("sendMessage", 400, row.description);
    EXPECT_FALSE(manager->sendMessage(1001, "hi", nullptr));
    const bool cut = row.keptBytes < row.description.size();
    EXPECT_EQ(manager->lastFailure().description, row.description.substr(0, row.keptBytes) + (cut ? "..." : ""));
  }
}

// A retry_after of years would make the bot deaf for good, and a larger one overflows.
TEST_F(HostileTest, RetryAfterIsTakenBetweenOneSecondAndOneHour) {
  struct Row {
    const char* value;
    int64_t taken;
  };
  const Row rows[] = {{"5", 5}, {"1e17", 3600}, {"1e300", 3600}, {"-4", 1}, {"0", 1}, {"0.5", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    std::string answer = R"({"ok":false,"error_code":429,"description":"Too Many Requests",)";
    answer.append(R"("parameters":{"retry_after":)");
    answer.append(row.value).append("}}");
    api.addFault("getUpdates", {429, answer});
    EXPECT_FALSE(manager->getUpdates());
    EXPECT_EQ(manager->lastFailure().retryAfter, row.taken);
  }
}

// A body without end fails the call once it passes 16 MiB instead of filling the memory; what came
// of it still counts. Updates whole before the cut are handled; the next polls ask for one update
// at a time until past the one the answer was cut in, which is passed if it comes alone and still
// too large. Once two good updates before padding were never handled, polled again and again.
TEST_F(HostileTest, AnAnswerOver16MiBCostsOnlyTheUpdateItWasCutIn) {
  const auto huge = [](std::initializer_list<int64_t> good, int64_t big) {
    std::string body = R"({"ok":true,"result":[)";
    for (const int64_t id : good) body += message(id, std::to_string(id)).dump() + ",";
    body += R"({"update_id":)" + std::to_string(big) + R"(,"x":")";
    body.append(17 << 20, 'a');
    return body + R"("}]})";
  };
  std::string padded = batch(json::array({message(5, "5")}));
  padded.append(17 << 20, ' ');
  api.addFault("getUpdates", {200, huge({1, 2}, 3)});
  api.addFault("getUpdates", {200, huge({}, 3)});
  api.addFault("getUpdates", {200, padded});
  api.addFault("getUpdates", {200, batch(json::array())});
  for (int polls = 0; polls < 4; ++polls) ASSERT_TRUE(manager->getUpdates()) << "poll " << polls;

  const std::pair<const char*, const char*> asked[] = {{"1", ""}, {"3", "1"}, {"4", ""}, {"6", ""}};
  for (size_t i = 0; i < std::size(asked); ++i) {
    SCOPED_TRACE("poll " + std::to_string(i));
    EXPECT_EQ(poll(i)["offset"], asked[i].first);
    EXPECT_EQ(poll(i).count("limit") ? poll(i)["limit"] : "", asked[i].second);
  }
  EXPECT_EQ(handled, (std::vector<std::string>{"1", "2", "5"}));
  EXPECT_EQ(log.lines("ERROR"),
            std::vector<std::string>{"skipped update 3: it came in an answer larger than 16 MiB"});

  // Without an update in it, it is a failed call.
  api.addFault("getUpdates", {200, std::string(17 << 20, ' ')});
  EXPECT_FALSE(manager->getUpdates());
  EXPECT_EQ(manager->lastFailure().kind, Failure::TRANSPORT);
  EXPECT_EQ(manager->lastFailure().description, "answer larger than 16 MiB");
}

// The Bot API never redirects; following one to another host would need the name resolver, which
// the confined bot no longer has. A redirect is a failed call like any other answer that isn't the
// envelope.
TEST_F(HostileTest, ARedirectIsNotFollowed) {
  emulator::Fault redirect{302, "", "text/html"};
  redirect.headers.emplace("Location", "http://elsewhere.invalid/bot" + api.token() + "/sendMessage");
  api.addFault("sendMessage", redirect);
  EXPECT_FALSE(manager->sendMessage(1001, "hi", nullptr));
  EXPECT_EQ(api.count("sendMessage"), 1u);
  EXPECT_EQ(manager->lastFailure().kind, Failure::MALFORMED);
  EXPECT_EQ(manager->lastFailure().httpStatus, 302);
}

// The poll asks for the kinds that have somewhere to go: a kind asked for and never handled is
// fetched only to be logged (the bot once asked for callback queries it has no handler for). With
// nothing registered the parameter stays out, since an empty list asks for nearly every kind.
TEST_F(ManagerTest, ThePollAsksForTheKindsWithAHandler) {
  struct Row {
    const char* name;
    std::function<void(Manager&)> registerOn;
    const char* asked;  // allowed_updates, "" when left out
  };
  struct Start : TelegramAPI::Command {
    Start() : Command("/start") {}
    bool process(Manager*, const TelegramAPI::Message&) override { return true; }
  };
  const auto command = [](Manager& m) { m.registerCommand(std::make_unique<Start>()); };
  const auto inlineQueries = [](Manager& m) {
    m.setInlineQueryHandler([](Manager*, TelegramAPI::InlineQuery&) { return true; });
  };
  const auto callbacks = [](Manager& m) {
    m.setCallbackQueryHandler([](Manager*, TelegramAPI::CallbackQuery&) { return true; });
  };
  const Row rows[] = {
      {"nothing", [](Manager&) {}, ""},
      {"a command", command, R"(["message"])"},
      {"a message handler", [](Manager& m) { m.setMessageHandler([](Manager*, TelegramAPI::Message&) { return true; }); },
       R"(["message"])"},
      {"a listener", [](Manager& m) { m.registerListener(TelegramAPI::MessagePinnedEvent::id, {}); },
       R"(["message"])"},
      {"an inline handler", inlineQueries, R"(["inline_query"])"},
      {"a callback handler", callbacks, R"(["callback_query"])"},
      {"the bot's", [&](Manager& m) { command(m), inlineQueries(m); }, R"(["message","inline_query"])"},
      {"all", [&](Manager& m) { command(m), inlineQueries(m), callbacks(m); },
       R"(["message","inline_query","callback_query"])"},
      {"an inline handler removed", [&](Manager& m) { inlineQueries(m), m.setInlineQueryHandler({}); }, ""},
      // A handler of whole updates takes any kind: the service's default.
      {"an update handler", [](Manager& m) { m.setUpdateHandler([](Manager*, const json&) { return true; }); }, "[]"},
      {"kinds asked for", [&](Manager& m) { inlineQueries(m), m.setAllowedUpdates({"edited_message", "message"}); },
       R"(["edited_message","message"])"},
      {"kinds asked for, then none",
       [&](Manager& m) { inlineQueries(m), m.setAllowedUpdates({"poll"}), m.setAllowedUpdates({}); },
       R"(["inline_query"])"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Manager client(api.token(), api.baseUrl());
    row.registerOn(client);
    api.clearRequests();
    api.addFault("getUpdates", {200, batch(json::array())});
    ASSERT_TRUE(client.getUpdates());
    const auto query = api.requests("getUpdates").at(0).query;
    if (*row.asked) {
      EXPECT_EQ(json::parse(query.at("allowed_updates")), json::parse(row.asked));
      EXPECT_EQ(client.allowedUpdates(), json::parse(row.asked));
    } else {
      EXPECT_EQ(query.count("allowed_updates"), 0u);
    }
  }
}

// Kinds the bot does not handle are logged by id and kind only: the rest is users' content (names,
// private texts) that a log kept for months must not hold.
TEST_F(HostileTest, UnhandledKindsAreLoggedWithoutTheirContent) {
  const json who = {{"id", 42}, {"is_bot", false}, {"first_name", "Secretname"}, {"username", "secretuser"}};
  const json note = {{"message_id", 1},
                     {"date", 1},
                     {"chat", {{"id", 42}, {"type", "private"}}},
                     {"from", who},
                     {"text", "my private note"}};
  api.addFault("getUpdates", {200, batch({{{"update_id", 1}, {"edited_message", note}},
                                          {{"update_id", 2}, {"my_chat_member", {{"from", who}}}},
                                          {{"update_id", 3}, {"channel_post", note}},
                                          {{"update_id", 4}, {"chosen_inline_result", {{"from", who}}}}})});
  ASSERT_TRUE(manager->getUpdates());
  EXPECT_EQ(log.lines("WARN "), (std::vector<std::string>{
                                    "unhandled update: 1 edited_message",
                                    "unhandled update: 2 my_chat_member",
                                    "unhandled update: 3 channel_post",
                                    "unhandled update: 4 chosen_inline_result",
                                }));
  for (const auto& line : log.lines())
    for (const char* secret : {"Secretname", "secretuser", "private note"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// 600 000 tiny updates of a kind nothing handles, in one answer, once wrote 1.5 million WARN lines:
// one line per kind, however many come; the kinds a service makes up are bounded too, and so is
// the length of one.
TEST_F(HostileTest, UpdatesNothingHandlesAreOneLinePerKind) {
  json updates = json::array();
  int64_t id = 0;
  for (int i = 0; i < 1000; ++i) updates.push_back({{"update_id", ++id}, {"odd_kind", i}});
  updates.push_back({{"update_id", ++id}, {"other_kind", 0}});
  updates.push_back({{"update_id", ++id}, {std::string(100, 'k'), 0}});
  for (int i = 0; i < 200; ++i) updates.push_back({{"update_id", ++id}, {"kind_" + std::to_string(i), 0}});
  api.addFault("getUpdates", {200, batch(updates)});
  ASSERT_TRUE(manager->getUpdates());
  const auto lines = log.lines("WARN ");
  ASSERT_EQ(lines.size(), 65u);
  EXPECT_EQ(lines[0], "unhandled update: 1 odd_kind");
  EXPECT_EQ(lines[1], "unhandled update: 1001 other_kind");
  EXPECT_EQ(lines[2], "unhandled update: 1002 " + std::string(64, 'k') + "...");
  EXPECT_EQ(lines[64], "unhandled update: 1064 (of another kind)");
  EXPECT_EQ(ManagerTestAccess::lastUpdate(*manager), id);
}

// The token test tells a failure that may pass by itself (the service unreachable, a 5xx, a rate
// limit) from one that won't (a refused token, an answer that is not the Bot API's).
TEST(TokenTestFailure, SaysWhetherTryingAgainMayPass) {
  testsupport::LogCapture log;
  struct Row {
    const char* name;
    emulator::Fault fault;
    bool mayPass;
    const char* says = "";  // what describe() ends with, after the host
  };
  // A getMe result that is not a bot's account as the Bot API gives it once stopped the bot with a
  // bare JSON library message, thrown past the token test.
  const auto result = [](const char* account) {
    return emulator::Fault{200, std::string(R"({"ok":true,"result":)") + account + "}"};
  };
  const Row rows[] = {
      {"refused token", {401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})"}, false},
      {"restarting service", {500, R"({"ok":false,"error_code":500,"description":"Internal Server Error"})"}, true},
      {"proxy's HTML 502", {502, "<html>Bad Gateway</html>", "text/html"}, true, " (JSON parse error 101 at byte 1)"},
      {"rate limit", {429, R"({"ok":false,"error_code":429,"parameters":{"retry_after":3}})"}, true},
      {"not the Bot API", {200, "<html>hello</html>", "text/html"}, false, " (JSON parse error 101 at byte 1)"},
      {"no is_bot", result(R"({"id":5,"first_name":"Q","username":"q_bot"})"), false, " (it has no is_bot)"},
      {"id a string", result(R"({"id":"5","is_bot":true,"first_name":"Q","username":"q_bot"})"), false,
       " (its id is string, not a positive whole number)"},
      {"not a bot", result(R"({"id":5,"is_bot":false,"first_name":"Q","username":"q"})"), false,
       " (its is_bot is false: the account is not a bot)"},
      {"no username", result(R"({"id":5,"is_bot":true,"first_name":"Q"})"), false, " (its username is null, not a name)"},
      {"an array", result("[]"), false, " (the result is array, not an object)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    emulator::BotApi api;
    api.start();
    api.addFault("getMe", row.fault);
    try {
      Manager manager(api.token(), api.baseUrl());
      ADD_FAILURE() << "no exception";
    } catch (const TelegramAPI::TokenTestFailed& e) {
      EXPECT_STREQ(e.what(), "Test-Reqest failed!");
      const std::string said = e.failure().describe();
      EXPECT_EQ(e.failure().mayPass(), row.mayPass) << said;
      EXPECT_EQ(said.find(api.token()), std::string::npos);
      if (*row.says) {
        const std::string expected = "not a Bot API answer from 127.0.0.1:" + std::to_string(api.port()) + row.says;
        EXPECT_EQ(said, "HTTP " + std::to_string(row.fault.status) + ", " + expected);
      }
    }
  }
  std::string base;
  {
    emulator::BotApi gone;
    gone.start();
    base = gone.baseUrl();
  }
  try {
    Manager manager("1:unreachable", base);
    ADD_FAILURE() << "no exception";
  } catch (const TelegramAPI::TokenTestFailed& e) {
    EXPECT_TRUE(e.failure().mayPass());
    EXPECT_TRUE(e.failure().noConnection);
  }
}

// An operator's slip (a token pasted with its line break, a blank in it, a scheme mistyped) can't
// pass by itself: once it made the bot exit "try again later" and restart every 10 s for ever.
TEST(TokenTestFailure, AnOperatorsSlipIsNoFailureThatMayPass) {
  testsupport::LogCapture log;
  emulator::BotApi api;
  api.start();
  std::string base = api.baseUrl();
  struct Row {
    const char* name;
    std::string token, base;
  };
  const Row rows[] = {
      {"line break after the token", api.token() + "\n", base},
      {"blank after the token", api.token() + " ", base},
      {"blank inside the token", "123456: TEST-token_abc", base},
      {"a mistyped scheme", api.token(), "htp" + base.substr(4)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      Manager manager(row.token, row.base);
      ADD_FAILURE() << "no exception";
    } catch (const TelegramAPI::TokenTestFailed& e) {
      EXPECT_EQ(e.failure().transport, Failure::Transport::MISCONFIGURED) << e.failure().describe();
      EXPECT_FALSE(e.failure().mayPass());
    }
  }
  EXPECT_THROW(Manager(api.token(), base, "", Manager::DEFAULT_CONCURRENCY, "socks5://127.0.0.1:0"),
               TelegramAPI::Exception);
}

// Accepts TCP connections and closes each at once: something else at the service's old address.
class ClosingServer {
 public:
  ClosingServer() : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("can't listen");
    port = ntohs(address.sin_port);
    server = std::thread([this] {
      for (int client; (client = ::accept(fd, nullptr, nullptr)) >= 0;) ::close(client);
    });
  }
  ~ClosingServer() {
    ::shutdown(fd, SHUT_RDWR);  // ends the accept
    server.join();
    ::close(fd);
  }
  std::string base(const char* scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/bot"; }

 private:
  int fd;
  int port = 0;
  std::thread server;
};

// The bot leaves an address where no connection can be made for long (so that the host is resolved
// anew); a TLS server it can't trust, or one that cuts the handshake, is no connection either, while
// a plain server that closes after the request was made is a connection that failed.
TEST(NoConnection, IncludesAFailedTlsHandshakeButNotAClosedRequest) {
  testsupport::LogCapture log;
  emulator::Options https;
  https.https = true;
  emulator::BotApi untrusted(https);
  untrusted.start();
  ClosingServer closing;
  std::string gone;
  {
    emulator::BotApi stopped;
    stopped.start();
    gone = stopped.baseUrl();
  }
  struct Row {
    const char* name;
    std::string base;
    bool noConnection;
    std::string proxy = "";
    std::string told = "";  // the description, for a proxy
  };
  // A proxy that can't be reached keeps the bot from the service as surely: it counts, and is named.
  const std::string deadProxy = gone.substr(gone.find("127.0.0.1"), gone.rfind("/bot") - gone.find("127.0.0.1"));
  const Row rows[] = {
      {"refused", gone, true},
      {"untrusted certificate", untrusted.baseUrl(), true},
      {"handshake cut off", closing.base("https"), true},
      {"closed after the request", closing.base("http"), false},
      {"http proxy gone", untrusted.baseUrl(), true, "http://" + deadProxy, "the proxy " + deadProxy + " can't be reached (Couldn't connect to server)"},
      {"socks5 proxy gone", untrusted.baseUrl(), true, "socks5h://" + deadProxy, "the proxy " + deadProxy + " can't be reached (Couldn't connect to server)"},
      {"proxy's name unknown", untrusted.baseUrl(), true, "socks5h://user:secret@nonexistent.invalid:1080",
       "the proxy nonexistent.invalid:1080 can't be reached (Couldn't resolve proxy name)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      Manager manager("1:token", row.base, "", Manager::DEFAULT_CONCURRENCY, row.proxy);
      ADD_FAILURE() << "no exception";
    } catch (const TelegramAPI::TokenTestFailed& e) {
      EXPECT_EQ(e.failure().kind, Failure::TRANSPORT) << e.failure().describe();
      EXPECT_EQ(e.failure().noConnection, row.noConnection) << e.failure().describe();
      if (!row.proxy.empty()) {
        EXPECT_EQ(e.failure().description, row.told);
      }
    }
  }
}

}  // namespace
