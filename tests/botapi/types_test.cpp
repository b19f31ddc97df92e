// Every type of the schema read from a sample of itself and written back, and the readers' forward
// compatibility: what a later Bot API adds is read without error.
#include "telegram/botapi/types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "samples.h"

namespace botapitest {
namespace {

using namespace TelegramAPI::botapi;

// Through the generated functions themselves: the JSON library's get<T>() and json(T) reach the same
// ones, at a build cost per type that 359 types make felt. Each is taken by its type: a call would
// resolve among all 359, asking of the value whether it converts to each union.
template <typename T>
void fromJson(const json& j, T& v) {
  static_cast<void (*)(const json&, T&)>(&from_json)(j, v);
}

template <typename T>
void toJson(json& j, const T& v) {
  static_cast<void (*)(json&, const T&)>(&to_json)(j, v);
}

template <typename T>
struct RoundTrip {
  static json call(const json& in) {
    T value;
    fromJson(in, value);
    json out;
    toJson(out, value);
    return out;
  }
};

// The member a union reads a value as, and the value written back; -1 for a type that is no union.
template <typename T>
struct AsUnion {
  static int call(const json& in, json& out) {
    if constexpr (requires(T v) { v.index(); }) {
      T value;
      fromJson(in, value);
      toJson(out, value);
      return static_cast<int>(value.index());
    } else {
      return -1;
    }
  }
};

Types* const kTypes = nullptr;

// Catches a type of the schema the generator left out or named differently.
TEST(BotApiTypes, EveryTypeOfTheSchemaIsGenerated) {
  std::set<std::string> generated;
  for (const auto& e : entries<json(const json&), RoundTrip>(kTypes)) generated.insert(e.name);
  std::set<std::string> inSchema;
  for (const auto& [name, type] : schema()["types"].items())
    if (name != "InputFile") inSchema.insert(name);  // an upload, the support's own InputFile
  EXPECT_EQ(generated, inSchema);
}

// Catches a field read into or written from the wrong member, under the wrong name, or not at all; a
// number that loses bits; a union member taken for another. A member a later Bot API adds is passed
// over in every type: in one without fields (whose name table is empty) and in one whose table a
// generator sized to its field count has filled (1, 2, 4, 8 fields), where a name it lacks was looked
// for without end.
TEST(BotApiTypes, EveryTypeRoundTripsThroughItsSample) {
  for (const auto& e : entries<json(const json&), RoundTrip>(kTypes)) {
    SCOPED_TRACE(e.name);
    json in = sample(e.name, 2);
    EXPECT_EQ(e.call(in), in);
    if (!in.is_object()) continue;
    json later = in;
    later["a_field_of_a_later_bot_api"] = 1;
    EXPECT_EQ(e.call(later), in);
  }
}

// Catches a union that tells its members apart wrongly: by its `type`, `status` or `source`, by the
// fields a member requires (cached and uncached inline results share their type), or by a date of 0.
TEST(BotApiTypes, EveryUnionMemberIsToldApart) {
  for (const auto& e : entries<int(const json&, json&), AsUnion>(kTypes)) {
    const json& members = schema()["types"][e.name].value("subtypes", json::array());
    for (size_t i = 0; i < members.size(); ++i) {
      SCOPED_TRACE(e.name + " as " + members[i].get<std::string>());
      json in = sample(e.name, 1, members[i]);
      json out;
      EXPECT_EQ(e.call(in, out), static_cast<int>(i));
      EXPECT_EQ(out, in);
    }
  }
}

// Catches a reader that fails on what a later Bot API sends: an update kind, a field, a union member it
// does not know. The member is kept as it came and written back so.
TEST(BotApiTypes, ReadsWhatALaterBotApiAdds) {
  json update = json::parse(R"({"update_id": 9007199254740993, "story_reaction": {"id": 1},
      "edited_message": {"message_id": 5, "date": 1700000000, "chat": {"id": -1001234567890123, "type": "supergroup"},
                         "hologram": {"depth": 3},
                         "forward_origin": {"type": "time_traveller", "date": 1},
                         "reactions_preview": [{"type": "sparkle"}]}})");
  Update u = update.get<Update>();
  EXPECT_EQ(u.update_id, 9007199254740993);  // past 2^53: read as an integer, not a double
  ASSERT_TRUE(u.edited_message);
  const Message& edited = *u.edited_message;
  EXPECT_EQ(edited.chat.id, -1001234567890123);
  ASSERT_TRUE(edited.forward_origin);
  const auto* origin = std::get_if<Unknown>(&*edited.forward_origin);
  ASSERT_NE(origin, nullptr);
  EXPECT_EQ(origin->raw, update["edited_message"]["forward_origin"]);
  EXPECT_FALSE(u.message);

  json member = json::parse(R"({"status": "ghost", "user": {"id": 1, "is_bot": false, "first_name": "A"}})");
  ChatMember m = member.get<ChatMember>();
  EXPECT_TRUE(std::holds_alternative<Unknown>(m));
  EXPECT_EQ(json(m), member);
}

// Catches a reader that takes a malformed known value quietly, or fails otherwise than with the JSON
// library's own errors, as the hand-written records do.
TEST(BotApiTypes, RefusesMalformedKnownValues) {
  struct Row {
    const char* name;
    const char* text;
    bool typeError;  // else a missing field
  } rows[] = {
      {"not an object", R"([1])", true},
      {"required field missing", R"({"message_id": 1, "date": 2})", false},
      {"required field of the wrong type", R"({"message_id": "one", "date": 2, "chat": {"id": 1, "type": "private"}})",
       true},
      {"optional field of the wrong type", R"({"message_id": 1, "date": 2, "chat": {"id": 1, "type": "private"},
          "text": 7})",
       true},
      {"a list that is none", R"({"message_id": 1, "date": 2, "chat": {"id": 1, "type": "private"},
          "entities": {}})",
       true},
      // A Box would take null as empty, a union as a later member: code that trusts "required" would
      // find nothing there.
      {"required boxed field null", R"({"message_id": 1, "date": 2, "chat": {"id": 1, "type": "private"},
          "rich_message": {"blocks": [{"type": "paragraph", "text": {"type": "bold", "text": null}}]}})",
       true},
      {"required union field null", R"({"message_id": 1, "date": 2, "chat": {"id": 1, "type": "private"},
          "external_reply": {"origin": null}})",
       true},
      {"a union's value null in a list", R"({"message_id": 1, "date": 2, "chat": {"id": 1, "type": "private"},
          "rich_message": {"blocks": [null]}})",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json j = json::parse(row.text);
    if (row.typeError)
      EXPECT_THROW(j.get<Message>(), json::type_error);
    else
      EXPECT_THROW(j.get<Message>(), json::out_of_range);
  }
  // A null optional field is an absent one.
  Message m =
      json::parse(R"({"message_id": 1, "date": 2, "chat": {"id": 1, "type": "private"}, "text": null})").get<Message>();
  EXPECT_FALSE(m.text);
}

int depthOf(const json& j) {
  int deepest = 0;
  if (j.is_structured())
    for (const json& member : j) deepest = std::max(deepest, depthOf(member));
  return deepest + j.is_structured();
}

// Catches a reader that recurses more than its text nests, or a depth bound raised towards the stack:
// what the bound lets in (a chain of replies, rich text in rich text, a later member's value) is read,
// copied, written and destroyed, in the sanitizer build too.
TEST(BotApiTypes, WhatTheDepthBoundLetsInIsReadCopiedAndWritten) {
  const int max = TelegramAPI::MAX_JSON_DEPTH;
  const auto nest = [](int times, const std::string& open, const std::string& inside, char close) {
    std::string text;
    for (int i = 0; i < times; ++i) text += open;
    return text + inside + std::string(times, close);
  };
  const std::string message = R"({"message_id": 1, "date": 2, "chat": {"id": 1, "type": "private"}})";
  const std::string replies = R"({"message_id": 1, "date": 2, "chat": {"id": 1, "type": "private"}, "reply_to_message": )";
  const json update = json::parse(R"({"update_id": 1, "message": )" + nest(max - 3, replies, message, '}') + "}");
  const json bold = json::parse(message.substr(0, message.size() - 1) +
                                R"(, "rich_message": {"blocks": [{"type": "paragraph", "text": )" +
                                nest(max - 4, R"({"type": "bold", "text": )", R"("x")", '}') + "}]}}");
  const json later = json::parse(message.substr(0, message.size() - 1) +
                                 R"(, "forward_origin": {"type": "later", "v": )" + nest(max - 2, "[", "", ']') + "}}");
  for (const json* in : {&update, &bold, &later}) ASSERT_EQ(depthOf(*in), max);

  Update u;
  fromJson(update, u);
  const Update copied = u;
  json out;
  toJson(out, copied);
  EXPECT_EQ(out, update);
  for (const json* in : {&bold, &later}) {
    Message m;
    fromJson(*in, m);
    const Message copy = m;
    toJson(out, copy);
    EXPECT_EQ(out, *in);
  }
}

}  // namespace
}  // namespace botapitest
