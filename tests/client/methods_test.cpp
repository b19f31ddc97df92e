/*
 * Checks what the Manager's methods put on the wire and what they return, with the emulated Bot
 * API as the other end. A test makes a call through `manager`, then reads the request that `api`
 * recorded and, for the request bodies, the line that `log` captured. Those two recorders last for
 * a whole test, so the table-driven tests empty what they count before each row. The later tests
 * cover refusals, the length limit on callback texts, the published command list and an answer to
 * an inline query that was really delivered.
 */
#include "common/client.h"
#include "telegram/inlinequery.h"
#include "telegram/markup.h"

using TelegramAPI::json;
using testsupport::ManagerTest;

namespace {

class MethodsTest : public ManagerTest {};

// Every body composed exactly: one JSON object, its fields in the Bot API's order, strings escaped as
// JSON and UTF-8 kept raw, the results written into it as they are, and the JSON content type on the
// request.
TEST_F(MethodsTest, RequestBodies) {
  // The expected bodies splice in `markup.dump()`, so the rows pin where the keyboard goes in the
  // body, not how a keyboard is written as JSON.
  TelegramAPI::InlineKeyboard keyboard;
  keyboard.addButton(TelegramAPI::InlineButton::createSwitchInlineQuery("Open", ""), 0);
  const json markup = keyboard;
  json noResults = json::array();
  json oneResult = json::array({{{"id", 1}, {"type", "article"}, {"title", "T"}, {"message_text", "a b"}}});
  const std::string text200(200, 'x');

  // `method` is the name the request is looked up by and the one expected in the log; `body` is
  // the exact text expected, so field order and escaping count.
  struct Row {
    const char* name;
    std::function<void()> call;
    const char* method;
    std::string body;
  };
  // Optional fields are left out at their neutral values: a null markup, `false`, 0 or an empty
  // url. A negative cache time is still written, as -5 shows. In `answerInlineQuery`,
  // `is_personal` goes with the cache time: with 0 seconds it is absent even though `true` was
  // passed, with 10 seconds it is there. The last argument alone decides about the two `switch_pm`
  // fields, which are written even when empty if it is true.
  const Row rows[] = {
      {"sendMessage", [&] { manager->sendMessage(42, "hi \"there\" & é\n", nullptr); }, "sendMessage",
       R"({"chat_id":42,"text":"hi \"there\" & é\n"})"},
      {"sendMessage to a group with markup", [&] { manager->sendMessage(-1001, "x", markup); }, "sendMessage",
       R"({"chat_id":-1001,"text":"x","reply_markup":)" + markup.dump() + "}"},
      {"sendPhoto", [&] { manager->sendPhoto(5, "https://e.x/a.png?x=1&y=2"); }, "sendPhoto",
       R"({"chat_id":5,"photo":"https://e.x/a.png?x=1&y=2"})"},
      {"answerCallbackQuery minimal", [&] { manager->answerCallbackQuery("cb1", text200, false, 0, ""); },
       "answerCallbackQuery", R"({"callback_query_id":"cb1","text":")" + text200 + R"("})"},
      {"answerCallbackQuery full", [&] { manager->answerCallbackQuery("c&b", "é", true, -5, "t.me/x?a=1"); },
       "answerCallbackQuery",
       R"({"callback_query_id":"c&b","text":"é","show_alert":true,"url":"t.me/x?a=1","cache_time":-5})"},
      {"deleteMessage", [&] { manager->deleteMessage(-7, 9); }, "deleteMessage", R"({"chat_id":-7,"message_id":9})"},
      {"answerInlineQuery no cache time",
       [&] { manager->answerInlineQuery("q1", noResults, 0, true, "", "", "", false); }, "answerInlineQuery",
       R"({"inline_query_id":"q1","results":[]})"},
      {"answerInlineQuery week, not personal",
       [&] { manager->answerInlineQuery("q1", oneResult, 604800, false, "", "", "", false); }, "answerInlineQuery",
       R"({"inline_query_id":"q1","results":)" + oneResult.dump() + R"(,"cache_time":604800})"},
      {"answerInlineQuery every part",
       [&] { manager->answerInlineQuery("q\"1", noResults, 10, true, "next page", "Go", "start-1", true); },
       "answerInlineQuery",
       R"({"inline_query_id":"q\"1","results":[],"cache_time":10,"is_personal":true,"next_offset":"next page",)"
       R"("switch_pm_text":"Go","switch_pm_parameter":"start-1"})"},
      {"answerInlineQuery empty switch texts",
       [&] { manager->answerInlineQuery("q1", noResults, 0, false, "", "", "", true); }, "answerInlineQuery",
       R"({"inline_query_id":"q1","results":[],"switch_pm_text":"","switch_pm_parameter":""})"},
      {"setMyCommands none", [&] { manager->setMyCommands(); }, "setMyCommands", R"({"commands":[]})"},
      // The asynchronous calls write the same bodies as their synchronous twins.
      {"sendMessageAsync with markup",
       [&] {
         manager->sendMessageAsync(-1001, "x", markup);
         // An asynchronous call may return before its request has gone out; without this wait the
         // lookup after the call could find nothing.
         manager->finishTransfers(testsupport::WAIT);
       },
       "sendMessage", R"({"chat_id":-1001,"text":"x","reply_markup":)" + markup.dump() + "}"},
      {"answerCallbackQueryAsync full",
       [&] {
         manager->answerCallbackQueryAsync("c&b", "é", true, -5, "t.me/x?a=1", {});
         manager->finishTransfers(testsupport::WAIT);
       },
       "answerCallbackQuery",
       R"({"callback_query_id":"c&b","text":"é","show_alert":true,"url":"t.me/x?a=1","cache_time":-5})"},
      {"answerInlineQueryAsync week, not personal",
       [&] {
         manager->answerInlineQueryAsync("q1", oneResult, 604800, false, "", "", "", false, {});
         manager->finishTransfers(testsupport::WAIT);
       },
       "answerInlineQuery", R"({"inline_query_id":"q1","results":)" + oneResult.dump() + R"(,"cache_time":604800})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Several rows call the same method, so leftovers from an earlier row would break the counts
    // of exactly one below.
    api.clearRequests();
    log.clear();
    row.call();
    const auto received = api.requests(row.method);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].body, row.body);
    const auto type = received[0].headers.find("Content-Type");
    ASSERT_NE(type, received[0].headers.end());
    EXPECT_EQ(type->second, "application/json");
    // A call logs one DEBUG line, with the body cut to its first 45 bytes and "..." added only if
    // something was cut. `{"commands":[]}` has 15 bytes and appears whole; the body with 200 x's
    // has 237, so the line ends after the tenth x.
    const auto debug = log.lines("DEBUG");
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0], "request called: " + std::string(row.method) + " " + row.body.substr(0, 45) +
                            (row.body.size() > 45 ? "..." : ""));
  }
}

TEST_F(MethodsTest, ResultsOfChatActions) {
  const TelegramAPI::Message sent = manager->sendMessage(42, "hello", nullptr);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent.text, "hello");
  EXPECT_EQ(sent.chat.id, 42);
  // This overload takes both ids from the message; the body checked next shows the chat and
  // message id of the one just sent.
  EXPECT_TRUE(manager->deleteMessage(sent));
  EXPECT_EQ(lastBody("deleteMessage"), R"({"chat_id":42,"message_id":)" + std::to_string(sent.messageId) + "}");
  EXPECT_FALSE(manager->deleteMessage(42, 999999));  // refused: nothing to delete

  // A refusal comes back as a Message that tests false, not as an exception. It is set for
  // `sendMessage` alone, so the other two methods still succeed.
  api.setRefusal("sendMessage", 400, "Bad Request: chat not found");
  EXPECT_FALSE(manager->sendMessage(42, "x", nullptr));
  EXPECT_TRUE(manager->answerCallbackQuery("c", "", false, 0, ""));
  EXPECT_TRUE(manager->sendPhoto(42, "AgADBAAD"));
}

// The service counts a callback answer's text in characters; 150 Cyrillic letters (300 bytes)
// were once refused here. Astral characters are two UTF-16 units, as the limit is kept in them.
TEST_F(MethodsTest, CallbackTextIsLimitedTo200Characters) {
  const auto repeat = [](const std::string& character, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += character;
    return text;
  };
  struct Row {
    const char* name;
    std::string text;
    bool sent;
  };
  // The Cyrillic letter is 2 bytes but one UTF-16 unit, so 200 of them pass with 400 bytes. The
  // astral character is 4 bytes and two units: 100 make exactly 200 units and pass, 101 make 202
  // and are refused.
  const Row rows[] = {
      {"200 ASCII", std::string(200, 'x'), true},
      {"201 ASCII", std::string(201, 'x'), false},
      {"150 Cyrillic", repeat("\xD0\x96", 150), true},
      {"200 Cyrillic", repeat("\xD0\x96", 200), true},
      {"201 Cyrillic", repeat("\xD0\x96", 201), false},
      {"100 astral", repeat("\xF0\x9F\x98\x80", 100), true},
      {"101 astral", repeat("\xF0\x9F\x98\x80", 101), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    api.clearRequests();
    if (row.sent) {
      EXPECT_TRUE(manager->answerCallbackQuery("c", row.text, false, 0, ""));
      // The text must arrive whole, neither shortened nor altered.
      EXPECT_EQ(json::parse(lastBody("answerCallbackQuery")).at("text"), row.text);
      continue;
    }
    try {
      manager->answerCallbackQuery("c", row.text, false, 0, "");
      // Reached only if the call didn't throw; it records the failure and lets the test go on to
      // the next check.
      ADD_FAILURE() << "no exception";
    } catch (const TelegramAPI::Exception& e) {
      EXPECT_STREQ(e.what(), "Text to long (max 200)");
    }
    // The length is checked before anything is sent, so the service sees no request for a text
    // that is too long.
    EXPECT_TRUE(api.requests("answerCallbackQuery").empty());
  }
}

TEST_F(MethodsTest, PublishedCommandsCarryTheirDescriptions) {
  // Inherits the constructors, with and without a description. No update is fetched in this test,
  // so what `process` returns plays no part.
  struct Noop : TelegramAPI::Command {
    using Command::Command;
    bool process(TelegramAPI::Manager*, const TelegramAPI::Message&) override { return true; }
  };
  manager->registerCommand(std::make_unique<Noop>("/start"));
  manager->registerCommand(std::make_unique<Noop>("/help", "what I do"));
  EXPECT_TRUE(manager->setMyCommands());
  // A command registered without a description is published with its name less the slash: "/start"
  // gets "start". The list keeps the order of registration, and the slash stays in `command`.
  EXPECT_EQ(
      json::parse(api.requests("setMyCommands").back().params.at("commands")),
      json::parse(R"([{"command":"/start","description":"start"},{"command":"/help","description":"what I do"}])"));
}

TEST_F(MethodsTest, AnsweringALiveInlineQueryIsAccepted) {
  api.queueInlineQuery("hi");
  std::string id;
  // The id is made by the emulator, so the test has to pick it up from the delivered query;
  // `getUpdates` must have run this handler before `id` is used below.
  manager->setInlineQueryHandler([&id](TelegramAPI::Manager*, TelegramAPI::InlineQuery& q) {
    id = q.id;
    return true;
  });
  ASSERT_TRUE(manager->getUpdates());
  json results =
      json::array({TelegramAPI::Manager::buildInlineQueryResultPhoto("https://e.x/p.jpg", "https://e.x/t.jpg", "1")});
  EXPECT_TRUE(manager->answerInlineQuery(id, results, 0, false, "", "", "", false));
}

// The builder is static, so no emulator or Manager is needed. Unlike the optional request fields
// above, empty values are kept as empty strings.
TEST(PhotoResult, HasItsFourMembersEvenWhenEmpty) {
  EXPECT_EQ(TelegramAPI::Manager::buildInlineQueryResultPhoto("", "", ""),
            json::parse(R"({"id":"","type":"photo","photo_url":"","thumb_url":""})"));
}

}  // namespace
