// What the emulated service accepts and answers: addresses, parameters and the methods' checks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

namespace emutest {
namespace {

using ServiceTest = BotApiTest;

// Catches a wrong answer envelope or status for the address forms the service tells apart.
TEST_F(ServiceTest, RoutesAddressesAndTokens) {
  // The token the emulator accepts. The rows build their paths from it, except those that test a
  // token it refuses.
  const std::string t = api.token();
  struct Row {
    const char* name;
    std::string path;
    int status;
    std::string description;  // "" = ok true
  } rows[] = {
      {"getMe", "/bot" + t + "/getMe", 200, ""},
      {"method name in other case", "/bot" + t + "/GETme", 200, ""},
      {"root", "/", 404, "Not Found"},
      {"no method", "/bot" + t, 404, "Not Found"},
      {"empty method", "/bot" + t + "/", 404, "Not Found"},
      {"extra segment", "/bot" + t + "/getMe/x", 404, "Not Found"},
      {"no bot prefix", "/" + t + "/getMe", 404, "Not Found"},
      {"unknown method", "/bot" + t + "/getNothing", 404, "Not Found: method not found"},
      {"token without colon", "/bot123456/getMe", 401, "Unauthorized: invalid token specified"},
      {"token id not numeric", "/botabc:def/getMe", 401, "Unauthorized: invalid token specified"},
      {"token over 80 characters", "/bot1:" + std::string(80, 'a') + "/getMe", 401,
       "Unauthorized: invalid token specified"},
      {"other well-formed token", "/bot999:other/getMe", 401, "Unauthorized"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row goes out as a GET and then as a POST with an empty body, and both must get the same
    // answer. That doubles the request counts checked after the loop.
    for (bool post : {false, true}) {
      Reply r = post ? client.post(root() + row.path, "") : client.get(root() + row.path);
      // A failed transfer leaves no answer to judge, so the test stops here rather than report a
      // misleading status.
      ASSERT_EQ(r.code, CURLE_OK);
      EXPECT_EQ(r.status, row.status);
      EXPECT_EQ(r.header("content-type"), "application/json");
      json j = r.json();
      ASSERT_TRUE(j.is_object()) << r.body;
      if (row.description.empty()) {
        EXPECT_EQ(j["ok"], true);
      } else {
        // Comparing the whole object also catches an extra or missing field, which separate checks
        // of code and description would let pass.
        EXPECT_EQ(j, (json{{"ok", false}, {"error_code", row.status}, {"description", row.description}}));
      }
    }
  }
  // Refused requests are recorded too, with what they got.
  EXPECT_EQ(api.requests().size(), 2 * std::size(rows));
  // This relies on the last row being one refused with 401, so a row added at the end with another
  // status would break it.
  EXPECT_EQ(api.requests().back().status, 401);
  // Six rows times two verbs make 12, four of those rows being refused for their token. "/getMe/x"
  // and the address without the bot prefix also contain the name but must not be counted, because
  // they never resolve to a method.
  EXPECT_EQ(api.requests("GETME").size(), 12u);  // every row naming getMe, in either case
}

// Catches a bot description that lacks a field, has one too many or carries another value, since
// the whole result is compared. The id is the same one SendMessageChecksAndAnswersTheMessage
// expects as the sender of a message.
TEST_F(ServiceTest, GetMeDescribesTheBotOfTheToken) {
  json me = call("getMe");
  EXPECT_EQ(me["result"], (json{{"id", 123456},
                                {"is_bot", true},
                                {"first_name", "Quorvel Test"},
                                {"username", "quorvel_test_bot"},
                                {"can_join_groups", true},
                                {"can_read_all_group_messages", false},
                                {"supports_inline_queries", true}}));
}

// Catches parameters read from the wrong place, decoded wrongly, or a later duplicate winning.
TEST_F(ServiceTest, ReadsParametersFromQueryAndTypedBodies) {
  using Map = std::map<std::string, std::string>;
  struct Row {
    const char* name;
    std::string query;
    std::string body;
    std::string contentType;  // "" = none
    // What a method sees: query and body merged, with the query winning. For "a=q" in the query
    // and "a=b1&a=b2&c=1&c=2" in the body this is a=q, c=1.
    Map params;
    // What the body alone gave, untouched by the query: a=b1, c=1 for the same row. It stays empty
    // when the content type is missing or not one the service reads.
    Map form;
  } rows[] = {
      {"form body",
       "",
       "a=1&b=x+y%21&c=%E2%9C%93",
       "application/x-www-form-urlencoded",
       {{"a", "1"}, {"b", "x y!"}, {"c", "\u2713"}},
       {{"a", "1"}, {"b", "x y!"}, {"c", "\u2713"}}},
      {"form with charset", "", "a=1", "application/x-www-form-urlencoded; charset=UTF-8", {{"a", "1"}}, {{"a", "1"}}},
      {"query decodes plus", "q=a+b%2Bc", "", "application/x-www-form-urlencoded", {{"q", "a b+c"}}, {}},
      {"query first, then first in body",
       "a=q",
       "a=b1&a=b2&c=1&c=2",
       "application/x-www-form-urlencoded",
       {{"a", "q"}, {"c", "1"}},
       {{"a", "b1"}, {"c", "1"}}},
      {"json keeps non-strings as JSON text",
       "",
       R"({"s":"x y","n":-5,"b":true,"o":{"k":[1,"2"]},"z":null})",
       "application/json",
       {{"s", "x y"}, {"n", "-5"}, {"b", "true"}, {"o", R"({"k":[1,"2"]})"}},
       {{"s", "x y"}, {"n", "-5"}, {"b", "true"}, {"o", R"({"k":[1,"2"]})"}}},
      {"body without content type ignored", "a=q", "a=b&c=d", "", {{"a", "q"}}, {}},
      {"other content type ignored", "", "a=b", "text/plain", {}, {}},
      {"broken escape kept", "", "a=%zz%4", "application/x-www-form-urlencoded", {{"a", "%zz%4"}}, {{"a", "%zz%4"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Recorded requests pile up across rows, so they are dropped here to let the size check and
    // recorded[0] refer to this row's request.
    api.clearRequests();
    std::string address = url("getMe") + (row.query.empty() ? "" : "?" + row.query);
    // getMe suits this because it answers 200 whatever parameters come along, so what was read can
    // be checked without a method refusing unfamiliar names.
    ASSERT_EQ(client.post(address, row.body, row.contentType).status, 200);
    auto recorded = api.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].params, row.params);
    EXPECT_EQ(recorded[0].form, row.form);
    // The raw body is recorded even when its content type keeps it from being parsed: "a=b" sent
    // as text/plain gives no parameters but is still here.
    EXPECT_EQ(recorded[0].body, row.body);
    EXPECT_EQ(recorded[0].method, "getMe");
    EXPECT_EQ(recorded[0].httpMethod, "POST");
  }
}

// Catches a later part of the same name replacing the first one. The "text" part is sent twice,
// and "multi part" must win both in the answered message and in the recorded form, as it does for
// URL-encoded bodies.
TEST_F(ServiceTest, ReadsMultipartBodies) {
  Reply r = client.postMultipart(url("sendMessage"), {{"chat_id", "42"}, {"text", "multi part"}, {"text", "second"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["result"]["text"], "multi part");
  EXPECT_EQ(api.requests()[0].form, (std::map<std::string, std::string>{{"chat_id", "42"}, {"text", "multi part"}}));
}

// The same parameters as a form (a typed value as its JSON text, a null left out) and as a JSON body.
std::string asForm(const json& params) {
  // {"chat_id": 5, "text": "x"} becomes "chat_id=5&text=x". A string is taken out with get()
  // because dump() would wrap it in quotes. Keys are not encoded, so they must be plain parameter
  // names.
  std::string out;
  for (const auto& [key, value] : params.items())
    if (!value.is_null())
      out += (out.empty() ? "" : "&") + key + "=" + enc(value.is_string() ? value.get<std::string>() : value.dump());
  return out;
}

// Catches a JSON body read or checked otherwise than the form it stands for: a typed value not taken (an array
// of results, a number, a boolean), a string value kept with its quotes, a null not counted as absent, a
// refusal that only one encoding gets, and a record that differs by encoding.
TEST_F(ServiceTest, ReadsAndChecksJsonBodiesAsForms) {
  // The numeric id and the non-ASCII text are there to show that both encodings carry them
  // unchanged.
  const json article{
      {"type", "article"}, {"id", 7}, {"title", "t"}, {"input_message_content", {{"message_text", "ä"}}}};
  // Ids 0 to 50, one result more than the 50 that are accepted. Each result is valid by itself, so
  // only the count can cause the refusal.
  json fiftyOne = json::array();
  for (int i = 0; i < 51; ++i)
    fiftyOne.push_back({{"type", "article"}, {"id", i}, {"title", "t"}, {"message_text", "x"}});
  // One character over the 4096 allowed, in a result that is otherwise valid.
  json longText =
      json::array({{{"type", "article"}, {"id", "a"}, {"title", "t"}, {"message_text", std::string(4097, 'x')}}});
  // The nested braces read from outside in as the list of rows, one row, and one button object. A
  // pair of braces too few would turn the row into the button itself.
  const json markup{{"inline_keyboard", {{{{"text", "Try"}, {"switch_inline_query", ""}}}}}};
  struct Row {
    const char* name;
    std::string method;
    // Braces decide the JSON type: {article} is an array holding one object, while a bare article
    // is the object itself, which is why the "results an object" row is refused.
    json params;          // "inline_query_id": "live" stands for a fresh query's id
    std::string refusal;  // "" = accepted
  } rows[] = {
      {"results array, number and boolean",
       "answerInlineQuery",
       {{"inline_query_id", "live"}, {"results", {article}}, {"cache_time", 0}, {"is_personal", true}},
       ""},
      {"results as JSON text",
       "answerInlineQuery",
       {{"inline_query_id", "live"}, {"results", json::array({article}).dump()}},
       ""},
      {"results null", "answerInlineQuery", {{"inline_query_id", "live"}, {"results", nullptr}}, ""},
      {"results an object",
       "answerInlineQuery",
       {{"inline_query_id", "live"}, {"results", article}},
       R"(Bad Request: Field "results" must be of type Array)"},
      {"51 results",
       "answerInlineQuery",
       {{"inline_query_id", "live"}, {"results", fiftyOne}},
       "Bad Request: too many inline query results specified"},
      {"a text too long",
       "answerInlineQuery",
       {{"inline_query_id", "live"}, {"results", longText}},
       "Bad Request: MESSAGE_TOO_LONG"},
      {"unknown query",
       "answerInlineQuery",
       {{"inline_query_id", "1"}, {"results", json::array()}},
       "Bad Request: query is too old and response timeout expired or query ID is invalid"},
      {"chat id a number, markup an object",
       "sendMessage",
       {{"chat_id", -1001234567890}, {"text", "héllo"}, {"reply_markup", markup}},
       ""},
      {"chat id a username", "sendMessage", {{"chat_id", "@somechannel"}, {"text", "x"}}, ""},
      {"markup an array",
       "sendMessage",
       {{"chat_id", 5}, {"text", "x"}, {"reply_markup", {1}}},
       "Bad Request: object expected as reply markup"},
      {"text a number", "sendMessage", {{"chat_id", 5}, {"text", 42}}, ""},
      {"commands array", "setMyCommands", {{"commands", {{{"command", "/start"}, {"description", "Start"}}}}}, ""},
      {"command invalid",
       "setMyCommands",
       {{"commands", {{{"command", "Start"}, {"description", "d"}}}}},
       "Bad Request: BOT_COMMAND_INVALID"},
      {"poll with a list of kinds",
       "getUpdates",
       {{"offset", -1}, {"limit", 5}, {"timeout", 0}, {"allowed_updates", {"message", "inline_query"}}},
       ""},
      {"kinds an object",
       "getUpdates",
       {{"allowed_updates", {{"message", 1}}}},
       "Bad Request: can't parse allowed updates JSON array"},
      {"message id a number",
       "deleteMessage",
       {{"chat_id", 5}, {"message_id", 999999}},
       "Bad Request: message to delete not found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both arrays are indexed by asJson: 0 holds the form's outcome, 1 that of the JSON body.
    json answers[2];
    emulator::Request recorded[2];
    for (bool asJson : {false, true}) {
      json params = row.params;
      std::string queryId = "live";
      // An accepted answer uses its query up, so each encoding needs a query of its own. One
      // shared between them would make the second request fail as too old.
      if (params.value("inline_query_id", "") == "live") api.queueInlineQuery("q", 1001, &queryId);
      if (params.contains("inline_query_id")) params["inline_query_id"] = queryId;
      api.clearRequests();
      Reply r = asJson ? client.post(url(row.method), params.dump(), "application/json")
                       : client.post(url(row.method), asForm(params));
      answers[asJson] = r.json();
      // Guards the [0] below and shows that one call leaves exactly one record.
      ASSERT_EQ(api.requests().size(), 1u);
      recorded[asJson] = api.requests()[0];
      // The two encodings were given different query ids, which would make their records differ
      // for no interesting reason. Putting the placeholder back in both maps makes them
      // comparable.
      if (queryId != "live")
        recorded[asJson].params["inline_query_id"] = recorded[asJson].form["inline_query_id"] = "live";
      EXPECT_EQ(answers[asJson]["ok"], row.refusal.empty()) << answers[asJson];
      if (!row.refusal.empty()) {
        EXPECT_EQ(answers[asJson]["description"], row.refusal);
      } else if (row.method == "getUpdates") {
        // An accepted poll must leave its list of kinds with the emulator. An accepted getUpdates
        // row therefore has to carry "allowed_updates": row.params is const, and reading a missing
        // key from a const json object is undefined.
        EXPECT_EQ(api.allowedUpdates(), row.params["allowed_updates"]);
      }
    }
    // Equal records mean that -1001234567890 is kept as the same text from either encoding, and
    // that a null in JSON leaves no entry, just like a parameter the form omits.
    EXPECT_EQ(recorded[true].params, recorded[false].params);
    EXPECT_EQ(recorded[true].form, recorded[false].form);
    for (json& a : answers) {
      // Two sends make two messages, so their id and time may differ and are taken out before
      // comparing. Other results can be a plain true, which has no fields to erase.
      if (a.contains("result") && a["result"].is_object()) a["result"].erase("message_id"), a["result"].erase("date");
    }
    EXPECT_EQ(answers[true], answers[false]);
  }
}

// Catches the JSON reader's own ways of going wrong: a later duplicate key winning, bytes that are not UTF-8
// refused as a syntax error, and a body that is not one object.
TEST_F(ServiceTest, RefusesJsonBodiesAsTheServiceDoes) {
  // Bytes that are not UTF-8 get an error of their own, apart from broken syntax. 0xFF can't occur
  // in UTF-8 at all, and ED A0 80 would decode to the surrogate U+D800, which UTF-8 forbids.
  struct Row {
    const char* name;
    std::string body;
    int status;
    std::string description;  // "" = ok, with the text "first"
  } rows[] = {
      {"key twice: the first wins", R"({"chat_id":5,"text":"first","text":"second"})", 200, ""},
      {"raw 0xFF in a string", "{\"chat_id\":5,\"text\":\"\xFF\"}", 400,
       "Bad Request: strings must be encoded in UTF-8"},
      {"encoded surrogate in a string", "{\"chat_id\":5,\"text\":\"\xED\xA0\x80\"}", 400,
       "Bad Request: strings must be encoded in UTF-8"},
      {"an array", R"([{"chat_id":5}])", 400, "Bad Request: can't parse JSON object"},
      {"a string", R"("chat_id=5")", 400, "Bad Request: can't parse JSON object"},
      {"cut short", R"({"chat_id":5,"text":"fi)", 400, "Bad Request: can't parse JSON object"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The charset parameter is there on purpose: the body must still be recognised as JSON with
    // it.
    Reply r = client.post(url("sendMessage"), row.body, "application/json; charset=utf-8");
    json j = r.json();
    EXPECT_EQ(r.status, row.status) << r.body;
    if (row.description.empty()) {
      EXPECT_EQ(j["result"]["text"], "first");
    } else {
      EXPECT_EQ(j["description"], row.description);
    }
  }
}

// Catches a parameter the service refuses as a whole slipping through to the method.
TEST_F(ServiceTest, RefusesBadParameters) {
  // One byte over 1 MiB, or 1048577 bytes.
  const std::string big(1024 * 1024 + 1, 'a');
  // These checks come before the method's own: "text=%FF" lacks a chat id yet is refused for its
  // encoding, and the huge text gets 413 rather than a message length error. Of the bad bytes, C3
  // 28 is a lead byte without its continuation, C0 AF an overlong form of "/" and ED A0 80 a
  // surrogate.
  struct Row {
    const char* name;
    std::string query, body, contentType;
    int status;
    std::string description;
  } rows[] = {
      {"invalid UTF-8 in a form value", "", "chat_id=1&text=%C3%28", "application/x-www-form-urlencoded", 400,
       "Bad Request: strings must be encoded in UTF-8"},
      {"invalid UTF-8 in the query", "text=%FF", "", "", 400, "Bad Request: strings must be encoded in UTF-8"},
      {"overlong UTF-8", "text=%C0%AF", "", "", 400, "Bad Request: strings must be encoded in UTF-8"},
      {"encoded surrogate", "text=%ED%A0%80", "", "", 400, "Bad Request: strings must be encoded in UTF-8"},
      {"parameter over 1 MiB", "", "chat_id=1&text=" + big, "application/x-www-form-urlencoded", 413,
       "Request Entity Too Large"},
      {"JSON body not an object", "", "[1]", "application/json", 400, "Bad Request: can't parse JSON object"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reply r = client.post(url("sendMessage") + (row.query.empty() ? "" : "?" + row.query), row.body, row.contentType);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.json()["description"], row.description);
  }
  // Exactly 1 MiB is still a parameter the service takes.
  std::string mib(1024 * 1024, 'a');
  // The body is two bytes longer than 1 MiB because of "x=", so this also shows that the limit
  // applies to the value and not to the name or the whole body.
  EXPECT_EQ(client.post(url("getMe"), "x=" + mib).status, 200);
}

// Shared steps for the answerInlineQuery tests: freshQuery() gives an id that can be answered,
// article() builds one result as JSON text, and answer() sends the list and returns the service's
// reply.
class InlineAnswerTest : public BotApiTest {
 protected:
  // Only results is percent-encoded here. The extra part is appended as it stands, so it must
  // start with "&" and be encoded already, as in "&switch_pm_parameter=a%20b".
  json answer(const std::string& queryId, const std::string& results, const std::string& extra = "") {
    return call("answerInlineQuery", "inline_query_id=" + queryId + "&results=" + enc(results) + extra);
  }
  // Queues a query from user 1001 and returns the id the emulator gave it. The id is good for one
  // accepted answer.
  std::string freshQuery() {
    std::string id;
    api.queueInlineQuery("text", 1001, &id);
    return id;
  }
  // Returns text rather than a json value so that tests can join results with commas and brackets.
  // Both arguments must be valid UTF-8, or dump() throws.
  static std::string article(const std::string& id, const std::string& text) {
    return json{{"type", "article"}, {"id", id}, {"title", "t"}, {"input_message_content", {{"message_text", text}}}}
        .dump();
  }
};

// Catches a result list the service would refuse being accepted, or the reverse.
TEST_F(InlineAnswerTest, ChecksResults) {
  // Tells three ways of counting apart: 2048 copies are 8192 bytes and 2048 code points but 4096
  // units, the most a text may have. One more "x" gives 4097 units and a refusal, though that is
  // just 2049 code points.
  const std::string astral = "\xF0\x9D\x90\x80";  // U+1D400, two UTF-16 units
  std::string fifty = "[", fiftyOne;
  for (int i = 0; i < 50; ++i) fifty += (i ? "," : "") + article(std::to_string(i), "x");
  // Built while fifty is still an open list. Closing fifty first would leave a "]" in the middle
  // of this one.
  fiftyOne = fifty + "," + article("50", "x") + "]";
  fifty += "]";
  struct Row {
    const char* name;
    // Sent as raw text, so a row can hold broken JSON. Ids are compared as text, which makes the
    // number 1 and the string "1" duplicates, and one bad result refuses the whole list.
    std::string results;
    // A switch_pm text and parameter that are both empty count as not given, while a text without
    // a parameter is refused.
    std::string extra;
    std::string refusal;  // "" = accepted
  } rows[] = {
      {"article with input_message_content", "[" + article("a", "hello") + "]", "", ""},
      {"article with message_text directly",
       R"([{"type":"article","id":"a","title":"t","message_text":"hi","parse_mode":"HTML"}])", "", ""},
      {"no results", "[]", "", ""},
      {"results null", "null", "", ""},
      {"numeric ids", R"([{"type":"article","id":1,"title":"t","message_text":"x"},
                          {"type":"article","id":2,"title":"t","message_text":"x"}])",
       "", ""},
      {"numeric id equal to a string id", R"([{"type":"article","id":1,"title":"t","message_text":"x"},
                          {"type":"article","id":"1","title":"t","message_text":"x"}])",
       "", "Bad Request: RESULT_ID_DUPLICATE"},
      {"duplicate ids", "[" + article("a", "x") + "," + article("a", "y") + "]", "",
       "Bad Request: RESULT_ID_DUPLICATE"},
      {"empty id", "[" + article("", "x") + "]", "", "Bad Request: RESULT_ID_EMPTY"},
      {"id of 64 bytes", "[" + article(std::string(64, 'i'), "x") + "]", "", ""},
      {"id of 65 bytes", "[" + article(std::string(65, 'i'), "x") + "]", "", "Bad Request: RESULT_ID_INVALID"},
      {"no id", R"([{"type":"article","title":"t","message_text":"x"}])", "", R"(Bad Request: Can't find field "id")"},
      {"no title", R"([{"type":"article","id":"a","message_text":"x"}])", "",
       R"(Bad Request: Can't find field "title")"},
      {"no message text", R"([{"type":"article","id":"a","title":"t"}])", "",
       R"(Bad Request: Can't find field "message_text")"},
      {"content without message text", R"([{"type":"article","id":"a","title":"t","input_message_content":{}}])", "",
       R"(Bad Request: Can't find field "message_text")"},
      {"empty message text", "[" + article("a", "") + "]", "", "Bad Request: message text is empty"},
      {"blank message text", "[" + article("a", " \n\t ") + "]", "", "Bad Request: message text is empty"},
      {"4096 characters", "[" + article("a", std::string(4096, 'x')) + "]", "", ""},
      {"4097 characters", "[" + article("a", std::string(4097, 'x')) + "]", "", "Bad Request: MESSAGE_TOO_LONG"},
      {"4096 two-byte characters", "[" + article("a", repeat("\xC3\xA9", 4096)) + "]", "", ""},
      {"2048 astral characters are 4096 units", "[" + article("a", repeat(astral, 2048)) + "]", "", ""},
      {"2049 code points but 4097 units", "[" + article("a", repeat(astral, 2048) + "x") + "]", "",
       "Bad Request: MESSAGE_TOO_LONG"},
      {"one bad result refuses all", "[" + article("a", "x") + "," + article("b", "") + "]", "",
       "Bad Request: message text is empty"},
      {"50 results", fifty, "", ""},
      {"51 results", fiftyOne, "", "Bad Request: too many inline query results specified"},
      {"results not JSON", "[{", "", "Bad Request: can't parse inline query results JSON object"},
      {"photo result", R"([{"id":"p","type":"photo","photo_url":"https://x/p.jpg","thumb_url":"https://x/t.jpg"}])", "",
       ""},
      {"unknown type", R"([{"id":"p","type":"hologram"}])", "", "Bad Request: RESULT_TYPE_INVALID"},
      {"the client's optional part", "[]", "&cache_time=604800&is_personal=true&next_offset=10", ""},
      {"switch_pm texts both empty", "[]", "&switch_pm_text=&switch_pm_parameter=", ""},
      {"switch_pm parameter valid", "[]", "&switch_pm_text=Go&switch_pm_parameter=start-1_X", ""},
      {"switch_pm parameter missing", "[]", "&switch_pm_text=Go", "Bad Request: START_PARAM_EMPTY"},
      {"switch_pm parameter bad character", "[]", "&switch_pm_text=Go&switch_pm_parameter=a%20b",
       "Bad Request: START_PARAM_INVALID"},
      {"switch_pm parameter of 65 characters", "[]", "&switch_pm_text=Go&switch_pm_parameter=" + std::string(65, 'a'),
       "Bad Request: START_PARAM_INVALID"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Accepted rows use up their query, so a shared id would make later rows fail as too old
    // instead of for the reason they test.
    json j = answer(freshQuery(), row.results, row.extra);
    if (row.refusal.empty()) {
      EXPECT_EQ(j, (json{{"ok", true}, {"result", true}}));
    } else {
      EXPECT_EQ(j, (json{{"ok", false}, {"error_code", 400}, {"description", row.refusal}}));
    }
  }
}

// Catches answers to unknown, used or expired query ids being accepted.
TEST_F(InlineAnswerTest, AcceptsOnlyLiveQueriesOnce) {
  // The same refusal covers an id that was never issued, no id at all, one already answered and
  // one that has expired, so a caller can't tell these apart.
  const json tooOld{
      {"ok", false},
      {"error_code", 400},
      {"description", "Bad Request: query is too old and response timeout expired or query ID is invalid"}};
  EXPECT_EQ(answer("12345", "[]"), tooOld);
  EXPECT_EQ(call("answerInlineQuery", "results=%5B%5D"), tooOld);

  std::string id = freshQuery();
  EXPECT_EQ(answer(id, "[" + article("a", "") + "]")["ok"], false);  // a refused answer leaves the query live
  // The first accepted answer ends the query's life, which is why the identical call after it is
  // refused.
  EXPECT_EQ(answer(id, "[]")["ok"], true);
  EXPECT_EQ(answer(id, "[]"), tooOld);

  std::string expired = freshQuery();
  // Ends the life of the queued queries at once, which spares this test a wait.
  api.expireInlineQueries();
  EXPECT_EQ(answer(expired, "[]"), tooOld);

  // A query queued as a raw update is live as well.
  api.queueUpdate({{"inline_query", {{"id", "raw-7"}, {"from", {{"id", 5}}}, {"query", "q"}, {"offset", ""}}}});
  // The id chosen in the raw update is the one to answer with, and it need not be a number.
  EXPECT_EQ(answer("raw-7", "[]")["ok"], true);
}

// Catches an answer after the query's lifetime being accepted. Time has to pass here: nothing to wait on.
TEST(QueryLifetimeTest, LateAnswersAreRefused) {
  // The lifetime is passed to the constructor, so this test makes its own emulator instead of
  // using the shared fixture.
  emulator::Options options;
  options.queryLifetime = std::chrono::milliseconds(1);
  emulator::BotApi api(options);
  api.start();
  std::string id;
  api.queueInlineQuery("late", 1001, &id);
  // Twenty times the lifetime, so the query has surely expired even if the clock is coarse. A
  // longer sleep would only slow the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The request leaves out results, which is accepted for a live query, so the refusal can only
  // come from the query's age.
  json j = Client().post(api.baseUrl() + api.token() + "/answerInlineQuery", "inline_query_id=" + id).json();
  EXPECT_EQ(j["description"], "Bad Request: query is too old and response timeout expired or query ID is invalid");
}

// Catches sendMessage and the other chat methods accepting what the service refuses, or a result the
// client cannot read as the sent message.
TEST_F(ServiceTest, SendMessageChecksAndAnswersTheMessage) {
  // A username such as @somechannel passes as a chat id, but "abc" does not. A text over the limit
  // is refused here with other words than in an inline result, where the same length gives
  // MESSAGE_TOO_LONG.
  struct Row {
    const char* name;
    std::string form;
    std::string refusal;
  } rows[] = {
      {"private chat", "chat_id=5&text=hi", ""},
      {"group chat", "chat_id=-1001234567890&text=hi", ""},
      {"channel username", "chat_id=%40somechannel&text=hi", ""},
      {"chat id not a number", "chat_id=abc&text=hi", "Bad Request: chat not found"},
      {"no chat id", "text=hi", "Bad Request: chat not found"},
      {"no text", "chat_id=5", "Bad Request: message text is empty"},
      {"empty text", "chat_id=5&text=", "Bad Request: message text is empty"},
      {"4096 characters", "chat_id=5&text=" + std::string(4096, 'x'), ""},
      {"4097 characters", "chat_id=5&text=" + std::string(4097, 'x'), "Bad Request: message is too long"},
      {"markup not JSON", "chat_id=5&text=hi&reply_markup=" + enc("{\"inline"),
       "Bad Request: can't parse reply keyboard markup JSON object"},
      {"markup not an object", "chat_id=5&text=hi&reply_markup=" + enc("[1]"),
       "Bad Request: object expected as reply markup"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json j = call("sendMessage", row.form);
    EXPECT_EQ(j["ok"], row.refusal.empty()) << j;
    if (!row.refusal.empty()) {
      EXPECT_EQ(j["description"], row.refusal);
    }
  }

  json markup{{"inline_keyboard", {{{{"text", "Try"}, {"switch_inline_query", ""}}}}}};
  // The text has a space, a slash and a non-ASCII letter, so it comes back intact only if encoding
  // and decoding agree.
  json first = call("sendMessage", "chat_id=-42&reply_markup=" + enc(markup.dump()) + "&text=" + enc("héllo /start"));
  json second = call("sendMessage", "chat_id=-42&text=again");
  ASSERT_EQ(first["ok"], true);
  // A reference into first, so first must stay unchanged while m is in use.
  const json& m = first["result"];
  EXPECT_EQ(m["text"], "héllo /start");
  EXPECT_EQ(m["reply_markup"], markup);
  EXPECT_EQ(m["chat"]["id"], -42);
  // The chat was never set up. The type has to come from the id itself, here a small negative one.
  EXPECT_EQ(m["chat"]["type"], "group");
  EXPECT_EQ(m["from"]["id"], 123456);
  EXPECT_EQ(m["from"]["is_bot"], true);
  EXPECT_TRUE(m["date"].is_number_integer());
  // Ids rise by one from message to message, so no other message may be sent between the two calls
  // above.
  EXPECT_EQ(second["result"]["message_id"].get<int64_t>(), m["message_id"].get<int64_t>() + 1);
  // The second message was sent without markup. The field must be absent, and must not carry over
  // from the first message to the same chat.
  EXPECT_FALSE(second["result"].contains("reply_markup"));
}

// Catches a deletion that ignores the chat, succeeds twice or accepts an id that was never sent.
// Order matters: the attempt from chat 8 has to come while the message still exists, or it would
// be refused for the wrong reason.
TEST_F(ServiceTest, DeletesOnlyMessagesItKnows) {
  const json notFound{{"ok", false}, {"error_code", 400}, {"description", "Bad Request: message to delete not found"}};
  json sent = call("sendMessage", "chat_id=7&text=hi")["result"];
  std::string id = std::to_string(sent["message_id"].get<int64_t>());
  EXPECT_EQ(call("deleteMessage", "chat_id=8&message_id=" + id), notFound);  // another chat
  EXPECT_EQ(call("deleteMessage", "chat_id=7&message_id=" + id), (json{{"ok", true}, {"result", true}}));
  EXPECT_EQ(call("deleteMessage", "chat_id=7&message_id=" + id), notFound);  // already gone
  EXPECT_EQ(call("deleteMessage", "chat_id=7&message_id=999"), notFound);
}

// Catches the smaller methods accepting what the service refuses.
TEST_F(ServiceTest, ChecksTheOtherMethods) {
  // Takes the list as JSON and returns the finished form parameter. In the calls, the outer braces
  // are the list and the next pair is one command.
  auto commands = [](const json& list) { return "commands=" + enc(list.dump()); };
  // The rows run in order against one emulator and setMyCommands keeps state, so their order
  // decides what getMyCommands returns after the loop.
  struct Row {
    const char* name;
    std::string method, form;
    std::string refusal;
  } rows[] = {
      {"commands", "setMyCommands", commands({{{"command", "/start"}, {"description", "Start"}}}), ""},
      {"command of 32 characters", "setMyCommands",
       commands({{{"command", std::string(32, 'a')}, {"description", "d"}}}), ""},
      {"command of 33 characters", "setMyCommands",
       commands({{{"command", std::string(33, 'a')}, {"description", "d"}}}), "Bad Request: BOT_COMMAND_INVALID"},
      {"command in capitals", "setMyCommands", commands({{{"command", "Start"}, {"description", "d"}}}),
       "Bad Request: BOT_COMMAND_INVALID"},
      {"empty description", "setMyCommands", commands({{{"command", "start"}, {"description", ""}}}),
       "Bad Request: BOT_COMMAND_DESCRIPTION_INVALID"},
      {"description of 257 characters", "setMyCommands",
       commands({{{"command", "start"}, {"description", std::string(257, 'd')}}}),
       "Bad Request: BOT_COMMAND_DESCRIPTION_INVALID"},
      {"commands not JSON", "setMyCommands", "commands=%5B", "Bad Request: can't parse commands JSON object"},
      {"callback text of 200", "answerCallbackQuery", "callback_query_id=1&text=" + std::string(200, 't'), ""},
      {"callback text of 201", "answerCallbackQuery", "callback_query_id=1&text=" + std::string(201, 't'),
       "Bad Request: MESSAGE_TOO_LONG"},
      {"photo by address", "sendPhoto", "chat_id=5&photo=https%3A%2F%2Fexample.org%2Fp.jpg", ""},
      {"no photo", "sendPhoto", "chat_id=5", "Bad Request: there is no photo in the request"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json j = call(row.method, row.form);
    EXPECT_EQ(j["ok"], row.refusal.empty()) << j;
    if (!row.refusal.empty()) {
      EXPECT_EQ(j["description"], row.refusal);
    }
  }
  // The last accepted list is the one kept.
  EXPECT_EQ(call("getMyCommands")["result"], (json{{{"command", std::string(32, 'a')}, {"description", "d"}}}));
  // This time the photo is named by a file id, not an address. The answer must still hold a
  // non-empty array whose entries a client can read a file_id from.
  json photo = call("sendPhoto", "chat_id=5&photo=AgACfileid")["result"];
  ASSERT_TRUE(photo["photo"].is_array());
  EXPECT_FALSE(photo["photo"].empty());
  EXPECT_TRUE(photo["photo"][0].contains("file_id"));
}

// Catches a command stored with the slash it was sent with. Acceptance alone doesn't show this, so
// the list is read back: "/start" goes in and "start" comes out, with the description unchanged.
TEST_F(ServiceTest, SetMyCommandsStripsTheSlash) {
  ASSERT_EQ(call("setMyCommands", "commands=" + enc(R"([{"command":"/start","description":"Start"}])"))["ok"], true);
  EXPECT_EQ(call("getMyCommands")["result"], (json{{{"command", "start"}, {"description", "Start"}}}));
}

}  // namespace
}  // namespace emutest
