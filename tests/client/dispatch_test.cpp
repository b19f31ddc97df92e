#include <optional>
#include <stdexcept>

#include "common/client.h"
#include "telegram/callbackquery.h"
#include "telegram/inlinequery.h"

using TelegramAPI::json;
using TelegramAPI::Manager;
using TelegramAPI::ManagerTestAccess;
using testsupport::ManagerTest;

namespace {

json chat(int64_t id = 1001) { return {{"id", id}, {"type", "private"}, {"first_name", "Ann"}}; }
json user(int64_t id = 1001) { return {{"id", id}, {"is_bot", false}, {"first_name", "Ann"}}; }
// An empty entity list leaves the field out altogether, so by default the message is plain text
// with no entities key for the client to read.
json chatMessage(const std::string& text, json entities = json::array(), int64_t id = 1) {
  json m = {{"message_id", id}, {"date", 1700000000}, {"chat", chat()}, {"from", user()}, {"text", text}};
  if (!entities.empty()) m["entities"] = std::move(entities);
  return m;
}
// Lists of entities are written json::array({...}): a braced list of one json value is that value
// for gcc and an array of it for clang.
json command(uint32_t offset, uint32_t length) {
  // Offset and length count UTF-16 code units from the start of the text, and the length includes
  // the slash: "/start" at the beginning is command(0, 6).
  return {{"type", "bot_command"}, {"offset", offset}, {"length", length}};
}
// The id is derived from the text, so queries with different texts in one batch also have
// different ids.
json inlineQuery(const std::string& text) {
  return {{"id", "q-" + text}, {"from", user()}, {"query", text}, {"offset", ""}};
}

// Notes each run as the registered text, a space and the whole message text. "/start
// /start@quorvel_test_bot" thus shows both which command was chosen and that the message reached
// it unshortened. It holds only a reference to the vector, which has to outlive every call of
// process().
class RecordingCommand : public TelegramAPI::Command {
 public:
  RecordingCommand(const std::string& cmd, std::vector<std::string>& ran) : Command(cmd), ran(ran) {}
  bool process(Manager*, const TelegramAPI::Message& m) override {
    ran.push_back(cmd + " " + m.text);
    return true;
  }

 private:
  std::vector<std::string>& ran;
};

class DispatchTest : public ManagerTest {
 protected:
  // Answers the next poll with exactly this batch.
  void deliver(const json& updates) {
    // The answer is built by hand instead of queued, so a batch may hold what a real service would
    // not send, such as a string as update_id or an array in place of an update.
    api.addFault("getUpdates", {200, json{{"ok", true}, {"result", updates}}.dump()});
    // The poll has to succeed even when an update inside it fails, since a handler's error is not
    // the poll's. A failed assertion here leaves only this helper; the calling test runs on.
    ASSERT_TRUE(manager->getUpdates());
  }
  void recordInline() {
    manager->setInlineQueryHandler([this](Manager*, TelegramAPI::InlineQuery& q) {
      handled.push_back("inline " + q.query);
      return true;
    });
  }
  void recordMessages() {
    manager->setMessageHandler([this](Manager*, TelegramAPI::Message& m) {
      handled.push_back("message " + m.text);
      return true;
    });
  }
  std::vector<std::string> handled;
};

TEST_F(DispatchTest, OffsetStartsAtOneAndFollowsTheHighestIdSeen) {
  // The ids arrive out of order, 5, 9, 7: taking the last one instead of the highest would ask
  // from 8 and fetch 9 again. Nothing handles the field x, so an update counts towards the offset
  // even when nobody wants it.
  api.queueUpdate({{"update_id", 5}, {"x", 1}});
  api.queueUpdate({{"update_id", 9}, {"x", 1}});
  api.queueUpdate({{"update_id", 7}, {"x", 1}});
  ASSERT_TRUE(manager->getUpdates());
  EXPECT_EQ(ManagerTestAccess::lastUpdate(*manager), 9);
  api.queueUpdate({{"update_id", 10}, {"x", 1}});
  ASSERT_TRUE(manager->getUpdates());
  const auto polls = api.requests("getUpdates");
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[0].query.at("offset"), "1");
  EXPECT_EQ(polls[0].query.at("timeout"), "60");
  // The offset is the highest id plus one, 9 + 1 = 10, which confirms everything up to 9 and still
  // fetches the update queued as 10.
  EXPECT_EQ(polls[1].query.at("offset"), "10");
  EXPECT_TRUE(log.lines("DEBUG").empty());  // polls write no request line
}

TEST_F(DispatchTest, AnEmptyBatchHandlesNothing) {
  deliver(json::array());
  // With no id seen the mark stays 0, so the next poll would again ask from 1.
  EXPECT_EQ(ManagerTestAccess::lastUpdate(*manager), 0);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(DispatchTest, UpdatesAreRoutedByTheirFirstNonNullKind) {
  recordInline();
  recordMessages();
  // The first update carries two kinds and must reach one handler only, the message one. In the
  // second, message is present but null, which has to count as absent, or the inline query would
  // be lost.
  deliver({
      {{"update_id", 1}, {"message", chatMessage("both")}, {"inline_query", inlineQuery("both")}},
      {{"update_id", 2}, {"message", nullptr}, {"inline_query", inlineQuery("after null message")}},
  });
  EXPECT_EQ(handled, (std::vector<std::string>{"message both", "inline after null message"}));
}

TEST_F(DispatchTest, MissingHandlersAndUnknownKindsAreWarnings) {
  deliver({
      {{"update_id", 1}, {"inline_query", inlineQuery("x")}},
      {{"update_id", 2}, {"callback_query", {{"id", "c"}, {"from", user()}}}},
      {{"update_id", 3}, {"edited_message", {{"a", "é"}}}},
  });
  // The exact comparison also fixes the order, and shows that a missing handler costs one line and
  // doesn't stop the updates behind it.
  EXPECT_EQ(log.lines("WARN "),
            (std::vector<std::string>{
                "Received inline query, but there is no handler registered.",
                "Received callbackquery, but there is no handler registered.",
                "unhandled update: 3 edited_message",  // its id and kind, none of the user's content
            }));
}

// A handler of whole updates gets every kind that has no handler of its own, instead of the WARN
// line; the kinds with their own handler still go there.
TEST_F(DispatchTest, TheUpdateHandlerGetsTheKindsWithoutAHandlerOfTheirOwn) {
  manager->setUpdateHandler([this](Manager*, const json& update) {
    handled.push_back("update " + update.at("update_id").dump());
    return true;
  });
  manager->setCallbackQueryHandler([this](Manager*, TelegramAPI::CallbackQuery& q) {
    handled.push_back("callback " + q.id);
    return true;
  });
  deliver({
      {{"update_id", 1}, {"edited_message", chatMessage("edited")}},
      {{"update_id", 2}, {"inline_query", inlineQuery("x")}},
      {{"update_id", 3}, {"message", chatMessage("no handler")}},
      {{"update_id", 4}, {"callback_query", {{"id", "c"}, {"from", user()}}}},
  });
  EXPECT_EQ(handled, (std::vector<std::string>{"update 1", "update 2", "update 3", "callback c"}));
  EXPECT_TRUE(log.lines("WARN ").empty());
}

// Each kind of failure is logged once, naming the update's id, kind and the field that could not be
// read, and told to the error hook the same; the next update of the batch is still handled.
TEST_F(DispatchTest, AFailingUpdateIsLoggedAndTheBatchGoesOn) {
  manager->setInlineQueryHandler([this](Manager*, TelegramAPI::InlineQuery& q) -> bool {
    if (q.query == "exception") throw TelegramAPI::Exception("boom", "sendSomething");
    if (q.query == "parse") handled.push_back(json::parse("{").dump());
    if (q.query == "std") throw std::runtime_error("plain");
    if (q.query == "int") throw 42;
    handled.push_back(q.query);
    return true;
  });
  recordMessages();
  struct Told {
    json update;
    std::optional<int64_t> id;
    std::string kind, field, what;
  };
  std::vector<Told> told;
  manager->setUpdateErrorHandler([&told](Manager*, const TelegramAPI::UpdateError& e) {
    told.push_back({e.update, e.updateId, e.kind, e.field, e.what});
  });
  json missingQuery = inlineQuery("x");
  missingQuery.erase("query");
  json numberText = chatMessage("x");
  numberText["text"] = 5;
  json stringSender = chatMessage("x");
  stringSender["from"]["id"] = "1001";
  struct Row {
    json update;
    std::string line;
    std::optional<int64_t> id;
    std::string kind, field;
  };
  const Row rows[] = {
      {{{"update_id", 1}, {"inline_query", inlineQuery("exception")}},
       "Exception thrown while processing Update: boom call: sendSomething",
       1, "inline_query", ""},
      {{{"update_id", "2"}, {"inline_query", inlineQuery("x")}},
       "Json TypeError while processing Update: ",
       std::nullopt, "inline_query", "update_id"},
      {{{"update_id", 3}, {"inline_query", inlineQuery("parse")}},
       "Json ParseError while processing Update: ", 3, "inline_query", ""},
      {{{"update_id", 4}, {"inline_query", missingQuery}},
       "Json OutOfRange while processing Update: ", 4, "inline_query", "inline_query.query"},
      {{{"update_id", 5}, {"inline_query", inlineQuery("std")}},
       "Exception while processing Update: plain", 5, "inline_query", ""},
      {{{"update_id", 6}, {"inline_query", inlineQuery("int")}},
       "uncatchable Error occoured, while processing Update", 6, "inline_query", ""},
      {json::array({1, 2}), "Json TypeError while processing Update: ", std::nullopt, "(none)", ""},
      {{{"update_id", 11}, {"message", numberText}},
       "Json TypeError while processing Update: ", 11, "message", "message.text"},
      {{{"update_id", 12}, {"message", stringSender}},
       "Json TypeError while processing Update: ", 12, "message", "message.from.id"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.update.dump());
    const std::string where = " (update " + (row.id ? std::to_string(*row.id) : "without an id") + ", " + row.kind +
                              (row.field.empty() ? "" : ", at " + row.field) + ")";
    for (const bool polled : {true, false}) {
      SCOPED_TRACE(polled ? "polled" : "handed in");
      log.clear();
      handled.clear();
      told.clear();
      if (polled) {
        deliver({row.update, {{"update_id", 7}, {"inline_query", inlineQuery("next")}}});
        EXPECT_EQ(handled, std::vector<std::string>{"next"});
      } else {
        EXPECT_FALSE(manager->handleUpdate(row.update));
      }
      const auto errors = log.lines("ERROR");
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(errors[0].starts_with(row.line)) << errors[0];
      EXPECT_TRUE(errors[0].ends_with(where)) << errors[0];
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0].update, row.update);
      EXPECT_EQ(told[0].id, row.id);
      EXPECT_EQ(told[0].kind, row.kind);
      EXPECT_EQ(told[0].field, row.field);
      EXPECT_EQ(told[0].what + where, errors[0]);
    }
  }
  EXPECT_TRUE(manager->handleUpdate({{"update_id", 10}, {"inline_query", inlineQuery("handed in")}}));
  EXPECT_EQ(handled, (std::vector<std::string>{"handed in"}));
  // A failing update is confirmed like the others. Fails if its id counts only once it was handled:
  // the next poll would fetch it again, and it would fail again, for ever.
  deliver({{{"update_id", 8}, {"inline_query", inlineQuery("next")}},
           {{"update_id", 9}, {"inline_query", inlineQuery("exception")}}});
  deliver(json::array());
  EXPECT_EQ(api.requests("getUpdates").back().query.at("offset"), "10");
}

// What the error hook throws stays in it: one more line, and the batch goes on.
TEST_F(DispatchTest, AnErrorHookThatThrowsIsOneMoreLine) {
  recordInline();
  manager->setUpdateErrorHandler([](Manager*, const TelegramAPI::UpdateError&) { throw std::runtime_error("x"); });
  deliver({{{"update_id", "1"}, {"inline_query", inlineQuery("bad id")}},
           {{"update_id", 2}, {"inline_query", inlineQuery("next")}}});
  EXPECT_EQ(log.lines("ERROR").size(), 2u);
  EXPECT_EQ(handled, std::vector<std::string>{"inline next"});
}

// The hooks see every update, of every kind, in order, before any handler; one that stops an update
// ends it there, the later hooks included, and it is confirmed all the same.
TEST_F(DispatchTest, HooksSeeEveryUpdateBeforeRoutingAndMayStopOne) {
  recordInline();
  recordMessages();
  std::vector<std::string> first, second;
  manager->use([&first](Manager*, const json& update) {
    first.push_back(update.at("update_id").dump());
    return update.at("update_id") == 2 ? TelegramAPI::UpdateFlow::Stop : TelegramAPI::UpdateFlow::Route;
  });
  manager->use([&second](Manager*, const json& update) {
    second.push_back(update.at("update_id").dump());
    return TelegramAPI::UpdateFlow::Route;
  });
  deliver({{{"update_id", 1}, {"inline_query", inlineQuery("a")}},
           {{"update_id", 2}, {"inline_query", inlineQuery("stopped")}},
           {{"update_id", 3}, {"message", chatMessage("m")}},
           {{"update_id", 4}, {"edited_message", chatMessage("e")}}});
  EXPECT_EQ(first, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(second, (std::vector<std::string>{"1", "3", "4"}));
  EXPECT_EQ(handled, (std::vector<std::string>{"inline a", "message m"}));
  EXPECT_EQ(log.lines("WARN "), std::vector<std::string>{"unhandled update: 4 edited_message"});
  deliver(json::array());
  EXPECT_EQ(api.requests("getUpdates").back().query.at("offset"), "5");
}

// A handler that returns false passes the update on to the update handler; without one, the update
// ends there without the WARN line of an update nothing handles.
TEST_F(DispatchTest, AHandlersFalsePassesTheUpdateOn) {
  manager->setInlineQueryHandler([this](Manager*, TelegramAPI::InlineQuery& q) {
    handled.push_back("inline " + q.query);
    return q.query != "pass";
  });
  manager->setMessageHandler([this](Manager*, TelegramAPI::Message& m) {
    handled.push_back("message " + m.text);
    return m.text != "pass";
  });
  manager->setCallbackQueryHandler([this](Manager*, TelegramAPI::CallbackQuery& q) {
    handled.push_back("callback " + q.id);
    return false;
  });
  const json batch = {{{"update_id", 1}, {"inline_query", inlineQuery("pass")}},
                      {{"update_id", 2}, {"inline_query", inlineQuery("keep")}},
                      {{"update_id", 3}, {"message", chatMessage("pass")}},
                      {{"update_id", 4}, {"message", chatMessage("keep")}},
                      {{"update_id", 5}, {"callback_query", {{"id", "c"}, {"from", user()}}}}};
  deliver(batch);
  EXPECT_EQ(handled, (std::vector<std::string>{"inline pass", "inline keep", "message pass", "message keep",
                                               "callback c"}));
  EXPECT_TRUE(log.lines("WARN ").empty());

  handled.clear();
  manager->setUpdateHandler([this](Manager*, const json& update) {
    handled.push_back("update " + update.at("update_id").dump());
    return true;
  });
  deliver(batch);
  EXPECT_EQ(handled, (std::vector<std::string>{"inline pass", "update 1", "inline keep", "message pass", "update 3",
                                               "message keep", "callback c", "update 5"}));
}

// The line break the client ends it with ends the line: no empty line after it.
TEST_F(DispatchTest, AStandardExceptionIsOneLine) {
  recordInline();
  manager->setInlineQueryHandler([](Manager*, TelegramAPI::InlineQuery&) -> bool { throw std::logic_error("x"); });
  deliver({{{"update_id", 1}, {"inline_query", inlineQuery("a")}}});
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("[ERROR] Exception while processing Update: x (update 1, inline_query)")) << lines[0];
}

// The setter returns true for a replacement too. Commands differ: there a second registration of
// the same text is refused and the first stays.
TEST_F(DispatchTest, ASecondHandlerReplacesTheFirst) {
  EXPECT_TRUE(manager->setInlineQueryHandler([this](Manager*, TelegramAPI::InlineQuery&) {
    handled.push_back("first");
    return true;
  }));
  EXPECT_TRUE(manager->setInlineQueryHandler([this](Manager*, TelegramAPI::InlineQuery&) {
    handled.push_back("second");
    return true;
  }));
  deliver({{{"update_id", 1}, {"inline_query", inlineQuery("a")}}});
  EXPECT_EQ(handled, std::vector<std::string>{"second"});
}

TEST_F(DispatchTest, CallbackQueriesReachTheirHandler) {
  manager->setCallbackQueryHandler([this](Manager*, TelegramAPI::CallbackQuery& q) {
    handled.push_back(q.id + " " + q.data + (q.message ? " with message" : ""));
    return true;
  });
  deliver({{{"update_id", 1}, {"callback_query", {{"id", "c1"}, {"from", user()}, {"data", "yes"}}}},
           {{"update_id", 2}, {"callback_query", {{"id", "c2"}, {"from", user()}, {"message", chatMessage("m")}}}}});
  // The two spaces after c2 are the empty data between them: a query without data gives an empty
  // string, not an error.
  EXPECT_EQ(handled, (std::vector<std::string>{"c1 yes", "c2  with message"}));
}

class CommandTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    ASSERT_TRUE(manager->registerCommand(std::make_unique<RecordingCommand>("/help", ran)));
    ASSERT_TRUE(manager->registerCommand(std::make_unique<RecordingCommand>("/start", ran)));
    recordMessages();
  }
  std::vector<std::string> ran;
};

TEST_F(CommandTest, CommandsAreMatchedByTheirEntity) {
  struct Row {
    const char* name;
    std::string text;
    json entities;
    // What the command should record, its text followed by the whole message.
    std::string ran;  // "" = no command, the message handler got it
    std::vector<std::string> info;
  };
  // In "after cyrillic" six letters and a space put the command at 7, though it starts at byte 13;
  // the emoji takes two units, so with the space its command starts at 3. A length of 60 is cut to
  // the text's end. Matching stops at the first registered command, so "first of two" logs only
  // /help, while an unknown one is logged and passed over. A name after @ is stripped only when it
  // is this bot's.
  const Row rows[] = {
      {"plain", "/start", json::array({command(0, 6)}), "/start /start", {"bot cmd: \"/start\""}},
      {"own username",
       "/start@quorvel_test_bot",
       json::array({command(0, 23)}),
       "/start /start@quorvel_test_bot",
       {"bot cmd: \"/start@quorvel_test_bot\"", "new bot cmd: \"/start\""}},
      {"other bot", "/start@other_bot", json::array({command(0, 16)}), "", {"bot cmd: \"/start@other_bot\""}},
      {"wrong case", "/Start", json::array({command(0, 6)}), "", {"bot cmd: \"/Start\""}},
      {"first of two", "/help /start", {command(0, 5), command(6, 6)}, "/help /help /start", {"bot cmd: \"/help\""}},
      {"unknown then known",
       "/nope /start",
       {command(0, 5), command(6, 6)},
       "/start /nope /start",
       {"bot cmd: \"/nope\"", "bot cmd: \"/start\""}},
      {"not a command entity", "/start", {{{"type", "bold"}, {"offset", 0}, {"length", 6}}}, "", {}},
      // Entity offsets count UTF-16 code units, not bytes.
      {"after cyrillic",
       "Привет /start",
       json::array({command(7, 6)}),
       "/start Привет /start",
       {"bot cmd: \"/start\""}},
      {"after an astral emoji",
       "😀 /start x",
       json::array({command(3, 6)}),
       "/start 😀 /start x",
       {"bot cmd: \"/start\""}},
      {"length past the end", "/start", json::array({command(0, 60)}), "/start /start", {"bot cmd: \"/start\""}},
  };
  int64_t id = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log.clear();
    ran.clear();
    handled.clear();
    deliver({{{"update_id", id++}, {"message", chatMessage(row.text, row.entities)}}});
    EXPECT_EQ(log.lines("INFO "), row.info);
    // Either the command or the message handler gets the message, never both, so each branch also
    // checks that the other side stayed empty.
    if (row.ran.empty()) {
      EXPECT_TRUE(ran.empty());
      EXPECT_EQ(handled, std::vector<std::string>{"message " + row.text});
    } else {
      EXPECT_EQ(ran, std::vector<std::string>{row.ran});
      EXPECT_TRUE(handled.empty());
    }
  }
}

TEST_F(CommandTest, AnEntityPastTheEndOfTheTextFailsThatUpdateOnly) {
  // Offset 9 lies beyond the six units of "/start". Unlike a length that is too long, it is not
  // cut to fit but throws, and the second update still runs its command.
  deliver({{{"update_id", 1}, {"message", chatMessage("/start", json::array({command(9, 1)}))}},
           {{"update_id", 2}, {"message", chatMessage("/start", json::array({command(0, 6)}))}}});
  const auto errors = log.lines("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Exception while processing Update: ", 0), 0u);
  EXPECT_EQ(ran, std::vector<std::string>{"/start /start"});
}

TEST_F(CommandTest, RegisteringTheSameTextTwiceIsRefused) {
  EXPECT_FALSE(manager->registerCommand(std::make_unique<RecordingCommand>("/start", ran)));
  // Commands are compared by exact case, so "/START" is a different one and is accepted.
  EXPECT_TRUE(manager->registerCommand(std::make_unique<RecordingCommand>("/START", ran)));
}

TEST(CommandText, NeedsASlashAndOneCharacter) {
  std::vector<std::string> ran;
  // "x/" has a slash and a second character but doesn't begin with the slash, so a check of length
  // and presence alone would let it through.
  for (const char* bad : {"", "/", "start", "x/"}) {
    SCOPED_TRACE(bad);
    try {
      RecordingCommand c(bad, ran);
      ADD_FAILURE();
    } catch (const TelegramAPI::Exception& e) {
      EXPECT_STREQ(e.what(), "Command has to consist of at least \"/\" and one character");
      EXPECT_STREQ(e.whatCall(), "");
    }
  }
  RecordingCommand ok("/s", ran);
  // Unless a command overrides it, the description is its text without the slash.
  EXPECT_EQ(ok.getDescription(), "s");
}

TEST_F(CommandTest, APinnedMessageFiresItsEventInsteadOfTheHandler) {
  json service = chatMessage("");
  service["pinned_message"] = chatMessage("pinned text", json::array(), 77);
  // The pinned message gets another chat than the service message around it (1001), so the event
  // shows which of the two its chat is taken from.
  service["pinned_message"]["chat"] = chat(-1005);

  deliver({{{"update_id", 1}, {"message", service}}});  // no listener yet
  // Even with no listener the message handler is passed over: a pin is never treated as an
  // ordinary message.
  EXPECT_TRUE(handled.empty());

  std::vector<std::string> events;
  manager->registerListener(TelegramAPI::MessagePinnedEvent::id, [&events](Manager*, const TelegramAPI::Event* e) {
    // The cast relies on the id the listener was registered for; the base event alone gives no
    // access to the message.
    const auto* pinned = static_cast<const TelegramAPI::MessagePinnedEvent*>(e);
    events.push_back(std::to_string(e->ID()) + " " + pinned->msg.text + " " + std::to_string(e->chat.id));
  });
  // A second listener for the same id does not run: the first one stays, as with commands and
  // unlike the query handlers.
  manager->registerListener(TelegramAPI::MessagePinnedEvent::id,
                            [&events](Manager*, const TelegramAPI::Event*) { events.push_back("second"); });
  deliver({{{"update_id", 2}, {"message", service}}});
  EXPECT_EQ(events, std::vector<std::string>{"1 pinned text -1005"});
  EXPECT_TRUE(handled.empty());
}

TEST_F(DispatchTest, ListenerErrorsStayInsideFire) {
  const TelegramAPI::Message pinned;
  const TelegramAPI::MessagePinnedEvent event(pinned);
  manager->registerListener(1,
                            [](Manager*, const TelegramAPI::Event*) { throw TelegramAPI::Exception("bad", "call"); });
  manager->registerListener(2, [](Manager*, const TelegramAPI::Event*) { throw std::runtime_error("x"); });
  EXPECT_NO_THROW(manager->fire(&event));
  // Takes over everything but the id, so that fire() picks the listener registered for 2.
  struct Other : TelegramAPI::MessageEvent {
    using MessageEvent::MessageEvent;
    Id_t ID() const override { return 2; }
  } other(pinned);
  EXPECT_NO_THROW(manager->fire(&other));
  // The client's own exception is logged with its text and call; for any other exception the line
  // is fixed and its text, here "x", does not appear.
  EXPECT_EQ(log.lines("ERROR"), (std::vector<std::string>{"TelegramApi Exception while processing Event: bad call",
                                                          "Uncatched Error while processing Event"}));
}

}  // namespace
