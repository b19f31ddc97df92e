// Inline and callback queries, inline result types and the input message content writers.

#include <gtest/gtest.h>

#include <string>

#include "objects/samples.h"
#include "telegram/callbackquery.h"
#include "telegram/inlinequery.h"

namespace {

using namespace TelegramAPI;

// Reads inline and callback queries from JSON, and in the other direction turns input message
// contents into JSON. The helpers inlineQuery() and callbackQuery() supply minimal objects to
// which the tests add optional keys. The text() and contact() builders fill content structs that
// are converted to json implicitly in the table or written by to_json into a value already in use.
// The names of the inline result types are checked by their numeric value.
json inlineQuery() { return json{{"id", "q1"}, {"from", samples::user()}, {"query", ""}, {"offset", ""}}; }

TEST(InlineQueryReader, WithAndWithoutLocation) {
  const InlineQuery bare(inlineQuery());
  EXPECT_EQ(bare.id, "q1");
  // 4000000001 is beyond the signed 32-bit range, so an id stored in an int32_t would come out
  // negative.
  EXPECT_EQ(bare.from.id, 4000000001u);
  EXPECT_TRUE(bare.query.empty() && bare.offset.empty());
  EXPECT_FALSE(bare.location);

  json j = inlineQuery();
  j["query"] = "hello";
  j["location"] = samples::location();
  const auto located = j.get<InlineQuery>();
  EXPECT_EQ(located.query, "hello");
  EXPECT_TRUE(located.location);
  EXPECT_FLOAT_EQ(located.location.longitude, 13.5f);
}

TEST(InlineQueryResultType, Names) {
  // The position in this array is the enumerator's value, from 0 for article to 12 for sticker, so
  // reordering the enum means reordering this list.
  const char* names[] = {"article",   "audio", "contact", "game",  "document", "gif",    "location",
                         "mpeg4_gif", "photo", "venue",   "video", "voice",    "sticker"};
  for (int32_t t = 0; t < 13; ++t) EXPECT_EQ(to_string(static_cast<InlineQueryResultType>(t)), names[t]) << t;
  // 13 and -1 lie just outside the range on either side and must give an empty string, not a read
  // past a table.
  EXPECT_EQ(to_string(static_cast<InlineQueryResultType>(13)), "");
  EXPECT_EQ(to_string(static_cast<InlineQueryResultType>(-1)), "");
}

InputTextMessageContent text(ParseMode mode, bool noPreview) {
  InputTextMessageContent t;
  t.messageText = "hi";
  t.parseMode = mode;
  t.disableWebPagePreview = noPreview;
  return t;
}

// Empty strings for the last name and the vcard stand for "not given", and the writer must then
// leave out their keys.
InputContactMessageContent contact(const char* last, const char* vcard) {
  InputContactMessageContent c;
  c.phoneNumber = "+1";
  c.firstName = "G";
  c.lastName = last;
  c.vcard = vcard;
  return c;
}

// Every writer starts from a value that already holds a member: text and contact contents must replace it.
TEST(InputContentWriters, ExactMembers) {
  // The horizontal accuracy isn't set here, and the expected text has null for it.
  InputLocationMessageContent loc;
  loc.longitude = 1.5f;
  loc.latitude = 2.5f;
  InputVenueMessageContent venue;
  // Assigns just the Venue part of the content, which lets the sample venue be reused.
  static_cast<Venue&>(venue) = samples::venue().get<Venue>();

  struct Row {
    const char* name;
    json written;
    json expected;
  } rows[] = {
      {"text, default parse mode", text(DEFAULT, false),
       json::parse(R"({"message_text": "hi", "disable_web_page_preview": false})")},
      {"text, MarkdownV2", text(MARKDOWNV2, true),
       json::parse(R"({"message_text": "hi", "parse_mode": "MarkdownV2", "disable_web_page_preview": true})")},
      {"text, HTML", text(HTML, false),
       json::parse(R"({"message_text": "hi", "parse_mode": "HTML", "disable_web_page_preview": false})")},
      {"contact, bare", contact("", ""), json::parse(R"({"phone_number": "+1", "first_name": "G"})")},
      {"contact, full", contact("H", "V"),
       json::parse(R"({"phone_number": "+1", "first_name": "G", "last_name": "H", "vcard": "V"})")},
      {"location", loc, json::parse(R"({"longitude": 1.5, "latitude": 2.5, "horizontal_accuracy": null})")},
      {"venue is flat", venue,
       [] {
         // The expected value comes from the plain Venue writer, so the content must have the same
         // members at the top level and not nested under a key.
         json j;
         to_json(j, samples::venue().get<Venue>());
         return j;
       }()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Compares the serialized text. nlohmann json dumps a NaN or infinite number as null, so such
    // a value matches null here but wouldn't if the json values were compared.
    EXPECT_EQ(r.written.dump(), r.expected.dump());
  }

  json reused = {{"stale", 1}};
  to_json(reused, text(DEFAULT, false));
  EXPECT_FALSE(reused.contains("stale"));
  // The key is put back because the text writer has just removed it; otherwise the contact check
  // would pass without testing anything.
  reused["stale"] = 1;
  to_json(reused, contact("", ""));
  EXPECT_FALSE(reused.contains("stale"));
}

json callbackQuery() { return json{{"id", "cb1"}, {"from", samples::user()}}; }

TEST(CallbackQueryReader, MessageAndDataAreOptional) {
  const CallbackQuery bare(callbackQuery());
  EXPECT_EQ(bare.id, "cb1");
  EXPECT_EQ(bare.from.id, 4000000001u);
  // An absent message must read as false. The default-constructed query at the end has a true
  // message, so the reader has to mark it as missing itself.
  EXPECT_FALSE(bare.message);
  EXPECT_TRUE(bare.data.empty());

  json j = callbackQuery();
  j["message"] = samples::message();
  j["data"] = "q1_yes";
  j["chat_instance"] = "ignored";
  // Neither chat_instance nor this null may cause an error.
  j["inline_message_id"] = nullptr;
  const auto full = j.get<CallbackQuery>();
  EXPECT_TRUE(full.message);
  EXPECT_EQ(full.message.messageId, 42);
  EXPECT_EQ(full.message.entities.size(), 1u);
  EXPECT_EQ(full.data, "q1_yes");

  const CallbackQuery copy = full;
  EXPECT_EQ(copy.message.text, full.message.text);
  EXPECT_TRUE(CallbackQuery().message);
}

}  // namespace
