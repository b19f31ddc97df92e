// The methods the emulator has no behaviour of its own for, checked against the Bot API schema.
#include "fixture.h"

namespace emutest {
namespace {

using SchemaTest = BotApiTest;

// Catches a check that lets through what the schema forbids, or refuses what it allows: required
// parameters, scalars, JSON objects and arrays, unions told apart by a field or by their fields.
TEST_F(SchemaTest, RefusesWhatTheSchemaForbids) {
  const json chatScope{{"type", "chat"}, {"chat_id", 5}};
  const json button{{"text", "Go"}, {"callback_data", "go"}};
  const json photo{{"type", "photo"}, {"media", "AgACfile"}};
  struct Row {
    const char* name;
    std::string method, form;
    std::string refusal;  // "" = accepted
  } rows[] = {
      {"all required", "pinChatMessage", "chat_id=5&message_id=7", ""},
      {"method name in any case", "PINCHATMESSAGE", "chat_id=5&message_id=7", ""},
      {"no required parameter", "getChatMember", "chat_id=5", "Bad Request: parameter \"user_id\" is required"},
      {"integer that is not one", "getChatMember", "chat_id=5&user_id=12x",
       "Bad Request: Field \"user_id\" must be of type Number"},
      {"integer or string takes a name", "getChatMember", "chat_id=%40channel&user_id=12", ""},
      {"a float", "sendLocation", "chat_id=5&latitude=48.85&longitude=2.35", ""},
      {"a float that is not one", "sendLocation", "chat_id=5&latitude=north&longitude=2.35",
       "Bad Request: Field \"latitude\" must be of type Number"},
      {"object not JSON", "setMyCommands", "commands=%5B%5D&scope=%7B", "Bad Request: can't parse scope JSON object"},
      {"union member by its type", "setMyCommands", "commands=%5B%5D&scope=" + enc(chatScope.dump()), ""},
      {"union member without its field", "setMyCommands", "commands=%5B%5D&scope=" + enc(R"({"type":"chat"})"),
       "Bad Request: Can't find field \"chat_id\""},
      {"unknown union member", "setMyCommands", "commands=%5B%5D&scope=" + enc(R"({"type":"everyone"})"),
       "Bad Request: unsupported type \"everyone\" of BotCommandScope"},
      {"union without its field", "setMyCommands", "commands=%5B%5D&scope=" + enc(R"({"chat_id":5})"),
       "Bad Request: Can't find field \"type\""},
      {"nested wrong scalar", "setMyCommands", "commands=%5B%5D&scope=" + enc(R"({"type":"chat","chat_id":true})"),
       "Bad Request: Field \"chat_id\" must be of type Number"},
      {"array of arrays", "editMessageReplyMarkup",
       "chat_id=5&message_id=7&reply_markup=" + enc(json{{"inline_keyboard", {{button}}}}.dump()), ""},
      {"array where an object goes", "editMessageReplyMarkup",
       "chat_id=5&message_id=7&reply_markup=" + enc(json{{"inline_keyboard", {button}}}.dump()),
       "Bad Request: Field \"inline_keyboard\" must be of type Array"},
      {"object where an array goes", "editMessageReplyMarkup",
       "chat_id=5&message_id=7&reply_markup=" + enc(R"({"inline_keyboard":{}})"),
       "Bad Request: Field \"inline_keyboard\" must be of type Array"},
      {"a boolean is read loosely", "pinChatMessage", "chat_id=5&message_id=7&disable_notification=maybe", ""},
      {"content told apart by its fields", "answerWebAppQuery",
       "web_app_query_id=q&result=" +
           enc(R"({"type":"article","id":"1","title":"t","input_message_content":{"message_text":"hi"}})"),
       ""},
      {"content no member has", "answerWebAppQuery",
       "web_app_query_id=q&result=" +
           enc(R"({"type":"article","id":"1","title":"t","input_message_content":{"text":"hi"}})"),
       "Bad Request: Can't find field \"message_text\""},
      {"media of one kind", "sendMediaGroup", "chat_id=5&media=" + enc(json::array({photo, photo}).dump()), ""},
      {"an unknown field is no error", "getChat", "chat_id=5&colour=blue", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json j = call(row.method, row.form);
    EXPECT_EQ(j["ok"], row.refusal.empty()) << j;
    if (!row.refusal.empty()) {
      EXPECT_EQ(j["error_code"], 400);
      EXPECT_EQ(j["description"], row.refusal);
    }
  }
}

// Catches an upload that a multipart body names but does not carry being taken.
TEST_F(SchemaTest, MultipartUploadsMustBeInTheBody) {
  json media =
      json::array({{{"type", "photo"}, {"media", "attach://one"}}, {{"type", "photo"}, {"media", "attach://two"}}});
  Reply both = client.postMultipart(url("sendMediaGroup"),
                                    {{"chat_id", "5"}, {"media", media.dump()}, {"one", "PNG1"}, {"two", "GIF8"}});
  EXPECT_EQ(both.json()["ok"], true) << both.body;
  Reply missing =
      client.postMultipart(url("sendMediaGroup"), {{"chat_id", "5"}, {"media", media.dump()}, {"one", "PNG1"}});
  EXPECT_EQ(missing.json()["description"], "Bad Request: file \"two\" must be uploaded in the request");
  Reply document = client.postMultipart(url("sendDocument"), {{"chat_id", "5"}, {"document", "%PDF-1.7"}});
  EXPECT_EQ(document.json()["ok"], true) << document.body;
}

// Catches a method without behaviour of its own answering something its caller cannot read as the
// declared result, or not being recorded for the test that drives it.
TEST_F(SchemaTest, AnswersTheDeclaredResultAndRecordsTheCall) {
  struct Row {
    const char* method;
    std::string form;
    const char* member;  // a required member of the result ("" = a scalar result)
    const char* kind;    // json::type_name()
  } rows[] = {
      {"getFile", "file_id=abc", "file_unique_id", "object"},
      {"getChatMember", "chat_id=5&user_id=6", "user", "object"},
      {"editMessageText", "chat_id=5&message_id=7&text=new", "chat", "object"},
      {"getChatMemberCount", "chat_id=5", "", "number"},
      {"exportChatInviteLink", "chat_id=5", "", "string"},
      {"pinChatMessage", "chat_id=5&message_id=7", "", "boolean"},
      {"getChatAdministrators", "chat_id=5", "", "array"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method);
    json j = call(row.method, row.form);
    ASSERT_EQ(j["ok"], true) << j;
    EXPECT_STREQ(j["result"].type_name(), row.kind) << j;
    if (*row.member) {
      EXPECT_TRUE(j["result"].contains(row.member)) << j;
    }
    EXPECT_EQ(api.requests(row.method).size(), 1u);
  }
  // A union's result is one of its members, with the value that names it.
  EXPECT_TRUE(call("getChatMember", "chat_id=5&user_id=6")["result"]["status"].is_string());
  EXPECT_EQ(call("getTheWeather")["description"], "Not Found: method not found");
}

}  // namespace
}  // namespace emutest
