// Every method of the schema as a value: its body, and the emulator that checks it by the same schema.
#include "telegram/botapi/methods.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>

#include "emulator/fixture.h"
#include "samples.h"

namespace botapitest {
namespace {

using namespace TelegramAPI::botapi;
using MethodsTest = emutest::BotApiTest;

// By the method's own writer: write(w, m) would resolve among every type's and method's, asking of m
// whether it converts to each union, a build cost that 180 methods make felt.
template <typename M>
json body(const M& m) {
  Writer w;
  Io<M>::write(w, m);
  return json::parse(w.text());
}

// A method's body with its required fields as made by default, and its result type's reader.
template <typename M>
struct EmptyBody {
  static json call() { return body(M{}); }
};

template <typename M>
struct ReadResult {
  static void call(const json& result) {
    typename M::Result value;
    read(result, value);
  }
};

// Catches a method struct that writes a required field under another name, leaves one out, writes an
// optional field nobody set, or has a result type that cannot read what the method answers; and a
// schema check in the emulator that refuses a well-formed call. The emulator's own methods refuse the
// empty values for their own reasons.
TEST_F(MethodsTest, EveryMethodWritesItsRequiredFieldsAndIsTaken) {
  const std::map<std::string, std::string> ownRefusals{
      {"answerInlineQuery", "Bad Request: query is too old and response timeout expired or query ID is invalid"},
      {"deleteMessage", "Bad Request: chat not found"},
      {"sendMessage", "Bad Request: chat not found"},
      {"sendPhoto", "Bad Request: chat not found"},
  };
  Methods* const methods = nullptr;
  auto bodies = entries<json(), EmptyBody>(methods);
  auto readers = entries<void(const json&), ReadResult>(methods);
  std::set<std::string> names;
  for (size_t i = 0; i < bodies.size(); ++i) {
    const std::string& name = bodies[i].name;
    SCOPED_TRACE(name);
    names.insert(name);
    json written = bodies[i].call();
    std::set<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.insert(key);
    json required = requiredNames(schema()["methods"][name]["fields"]);
    EXPECT_EQ(keys, std::set<std::string>(required.begin(), required.end()));

    json answer = client.post(url(name), written.dump(), "application/json").json();
    if (auto own = ownRefusals.find(name); own != ownRefusals.end()) {
      EXPECT_EQ(answer["description"], own->second);
      continue;
    }
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_NO_THROW(readers[i].call(answer["result"])) << answer["result"];
  }
  std::set<std::string> inSchema;
  for (const auto& [name, method] : schema()["methods"].items()) inSchema.insert(name);
  EXPECT_EQ(names, inSchema);
}

// Catches a populated call written wrongly: nested records, unions by their type, optional fields set.
TEST_F(MethodsTest, ACallWithNestedValuesIsWrittenAndTaken) {
  SendMessage send{
      .chat_id = 5,
      .text = "<b>hi</b>",
      .parse_mode = "HTML",
      .link_preview_options = LinkPreviewOptions{.is_disabled = true},
      .reply_parameters = ReplyParameters{.message_id = 7, .chat_id = "@channel"},
      .reply_markup = InlineKeyboardMarkup{{{InlineKeyboardButton{.text = "Go", .callback_data = "go"}}}},
  };
  EXPECT_EQ(body(send), json::parse(R"({"chat_id": 5, "text": "<b>hi</b>", "parse_mode": "HTML",
      "link_preview_options": {"is_disabled": true}, "reply_parameters": {"message_id": 7, "chat_id": "@channel"},
      "reply_markup": {"inline_keyboard": [[{"text": "Go", "callback_data": "go"}]]}})"));
  EXPECT_EQ(client.post(url("sendMessage"), body(send).dump(), "application/json").json()["ok"], true);
  // The text itself keeps the schema's order, which a comparison of trees would not see.
  Writer text;
  write(text, SendMessage{.chat_id = 5, .text = "hi", .parse_mode = "HTML", .disable_notification = true});
  EXPECT_EQ(text.text(), R"({"chat_id":5,"text":"hi","parse_mode":"HTML","disable_notification":true})");

  SetMyCommands commands{.commands = {BotCommand{.command = "start", .description = "Start"}},
                         .scope = BotCommandScopeChat{.chat_id = 5}};
  EXPECT_EQ(body(commands)["scope"], json::parse(R"({"type": "chat", "chat_id": 5})"));
  EXPECT_EQ(client.post(url("setMyCommands"), body(commands).dump(), "application/json").json()["ok"], true);
}

// Catches an upload written into the body as bytes, or a file_id taken for an upload.
TEST(BotApiMethods, UploadsAreNamedAndReferencesWritten) {
  SendPhoto byBytes{.chat_id = 5, .photo = InputFile::bytes("cat.png", "\x89PNG")};
  Writer w;
  write(w, byBytes);
  EXPECT_EQ(json::parse(w.text())["photo"], "attach://file0");
  ASSERT_EQ(w.uploads().size(), 1u);
  EXPECT_EQ(w.uploads()[0].name, "file0");
  EXPECT_EQ(w.uploads()[0].file, &byBytes.photo);

  Writer byId;
  write(byId, SendPhoto{.chat_id = 5, .photo = InputFile::id("AgACfileid")});
  EXPECT_EQ(json::parse(byId.text())["photo"], "AgACfileid");
  EXPECT_TRUE(byId.uploads().empty());
}

// Catches a writer whose text is no JSON or does not read back as the value: escapes, numbers.
TEST(BotApiMethods, TheWriterEscapesAndKeepsNumbers) {
  const std::string texts[] = {
      "",     "plain",        "quote \" and backslash \\", "line\nbreak\ttab\r", std::string("nul\0bell\a", 9),
      "\x1f", "héllo 𝔉𝔯𝔞𝔨𝔱𝔲𝔯"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Writer w;
    write(w, SendMessage{.chat_id = "@c", .text = text});
    EXPECT_EQ(json::parse(w.text())["text"], text);
  }
  // JSON has no NaN or infinities: they are written as null, not as text no parser takes.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    json written;
  } numbers[] = {{0.1, 0.1}, {-1e300, -1e300}, {nan, nullptr}, {inf, nullptr}, {-inf, nullptr}};
  for (const auto& number : numbers) {
    SCOPED_TRACE(number.value);
    Writer w;
    write(w, SendLocation{.chat_id = -1001234567890123, .latitude = number.value, .longitude = 1});
    const json j = json::parse(w.text(), nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << w.text();
    EXPECT_EQ(j["chat_id"], -1001234567890123);
    EXPECT_EQ(j["latitude"], number.written);
  }
}

}  // namespace
}  // namespace botapitest
