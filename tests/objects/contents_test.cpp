// Values read by the User, Chat and message content readers, readVector, and the three content writers.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "objects/samples.h"
#include "telegram/chat.h"
#include "telegram/messageobjects.h"
#include "telegram/user.h"

namespace {

using namespace TelegramAPI;

// The three capability flags read as true when their key is missing, so a caller can't tell an
// absent flag from one sent as true. The default applies to each key alone: in the second object
// only can_join_groups is given, as false, and the other two still come out true.
TEST(UserReader, AbsentCapabilityFlagsDefaultToTrue) {
  const User u = json::parse(R"({"id": 1, "is_bot": false, "first_name": "Ada"})").get<User>();
  EXPECT_TRUE(u.last_name.empty() && u.username.empty() && u.language_code.empty());
  EXPECT_TRUE(u.can_join_groups && u.can_read_all_group_messages && u.supports_inline_queries);

  const User partly =
      json::parse(R"({"id": 1, "is_bot": false, "first_name": "Ada", "can_join_groups": false})").get<User>();
  EXPECT_FALSE(partly.can_join_groups);
  EXPECT_TRUE(partly.can_read_all_group_messages && partly.supports_inline_queries);
}

TEST(UserReader, FullObjectAndZeroId) {
  const User u = samples::user().get<User>();
  // This id lies above 2147483647, the largest signed 32-bit value, so a reader that went through
  // a signed 32-bit integer would fail here.
  EXPECT_EQ(u.id, 4000000001u);
  EXPECT_EQ(u.last_name, "Lovelace");
  EXPECT_EQ(u.language_code, "en");
  EXPECT_FALSE(u.supports_inline_queries);
  EXPECT_TRUE(u);
  // A user's truth follows the id, not whether an object was read: is_bot and first_name are
  // filled in here, yet id 0 makes it false.
  EXPECT_FALSE(json::parse(R"({"id": 0, "is_bot": true, "first_name": "x"})").get<User>());
}

// A type the reader doesn't know gives UNDEFINED instead of throwing, and "Channel" counts as
// unknown because only the exact lower-case name matches. The rows also show that id and type
// alone are enough to read a chat.
TEST(ChatReader, TypesAreCaseSensitiveAndIdsSigned) {
  struct Row {
    const char* text;
    Chat::Type type;
  } rows[] = {{"private", Chat::PRIVATE}, {"group", Chat::GROUP},       {"supergroup", Chat::SUPERGROUP},
              {"channel", Chat::CHANNEL}, {"Channel", Chat::UNDEFINED}, {"", Chat::UNDEFINED}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(json({{"id", -1001}, {"type", r.text}}).get<Chat>().type, r.type);
  }
  const Chat c = samples::chat().get<Chat>();
  // The id is negative and far outside 32 bits, so the field must stay a signed 64-bit integer.
  EXPECT_EQ(c.id, -1001234567890);
  EXPECT_EQ(c.title, "Engines");
}

// The input is walked with the JSON library's own iteration. An object's values come in key order,
// so {"b": 2, "a": 1} gives 1, 2 whatever the order in the text; null has nothing to visit and
// leaves the vector empty, and a scalar is visited once, as if it were an array of one.
TEST(ReadVector, WalksArraysObjectsNullAndScalars) {
  struct Row {
    const char* name;
    json input;
    std::vector<uint32_t> expected;
  } rows[] = {
      {"array keeps order", json::array({3, 1, 2}), {3, 1, 2}},
      {"object yields values by key", json::parse(R"({"b": 2, "a": 1})"), {1, 2}},
      {"empty array", json::array(), {}},
      {"null", json(nullptr), {}},
      {"scalar once", json(7), {7}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Four elements are more than any row expects, so a reader that overwrote in place or appended
    // would show in the size as well as in the values.
    std::vector<uint32_t> v = {9, 9, 9, 9};  // earlier contents must go
    readVector(v, r.input);
    EXPECT_EQ(v, r.expected);
  }
}

// The second entity has no "length", which throws out_of_range after the first was already stored.
// A caller that catches the exception is left with a partly filled vector, not with an empty one
// or its earlier contents.
TEST(ReadVector, FailingElementKeepsEarlierOnes) {
  std::vector<MessageEntity> v;
  const json j = json::parse(R"([{"type": "bold", "offset": 0, "length": 1}, {"type": "bold", "offset": 1}])");
  EXPECT_THROW(readVector(v, j), json::out_of_range);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].type, MessageEntity::BOLD);
}

TEST(ParseMode, Names) {
  EXPECT_EQ(to_string(HTML), "HTML");
  EXPECT_EQ(to_string(MARKDOWN), "Markdown");
  EXPECT_EQ(to_string(MARKDOWNV2), "MarkdownV2");
  EXPECT_EQ(to_string(DEFAULT), "");
}

TEST(MessageEntityNames, EveryTypeRoundTripsAndLookupIsExact) {
  // The loop below casts 0 to 15 straight to the enum, so it relies on the values being contiguous
  // from 0. This check fails when a name is added to the table, a reminder to raise the loop's
  // bound as well.
  ASSERT_EQ(MESSAGEENTITY_TYPE_NAMES.size(), 16u);
  for (int32_t t = 0; t < 16; ++t) {
    const auto type = static_cast<MessageEntity::Type>(t);
    SCOPED_TRACE(to_string(type));
    EXPECT_EQ(from_string(to_string(type)), type);
  }
  EXPECT_EQ(to_string(MessageEntity::STRIKETHOUGH), "strikethrough");
  EXPECT_EQ(from_string("url"), MessageEntity::URL);
  // A name that isn't in the table gives INVALID and no exception; a difference in case is enough
  // for that.
  EXPECT_EQ(from_string("URL"), MessageEntity::INVALID);
  EXPECT_EQ(from_string("underlined"), MessageEntity::INVALID);
}

// url, user and language belong to one entity type each; any other type must ignore them.
TEST(MessageEntityReader, KeysBelongingToOneType) {
  // Two rows carry values that would throw if they were read: a number as the url of a bold entity
  // and null as the user of a mention. That they pass shows the key is never touched for other
  // types, not merely discarded after reading. A key missing from its own type leaves the field
  // empty, or the user's id 0.
  struct Row {
    const char* name;
    const char* json;
    MessageEntity::Type type;
    std::string url;
    std::string language;
    uint64_t userId;
  } rows[] = {
      {"bold", R"({"type": "bold", "offset": 0, "length": 4})", MessageEntity::BOLD, "", "", 0},
      {"unknown type", R"({"type": "underlined", "offset": 3, "length": 4})", MessageEntity::INVALID, "", "", 0},
      {"text_link", R"({"type": "text_link", "offset": 0, "length": 1, "url": "https://a.b"})",
       MessageEntity::TEXT_LINK, "https://a.b", "", 0},
      {"text_link without url", R"({"type": "text_link", "offset": 0, "length": 1})", MessageEntity::TEXT_LINK, "", "",
       0},
      {"bold ignores url", R"({"type": "bold", "offset": 0, "length": 1, "url": 5})", MessageEntity::BOLD, "", "", 0},
      {"pre", R"({"type": "pre", "offset": 0, "length": 1, "language": "c"})", MessageEntity::PRE, "", "c", 0},
      {"code ignores language", R"({"type": "code", "offset": 0, "length": 1, "language": "c"})", MessageEntity::CODE,
       "", "", 0},
      {"text_mention", R"({"type": "text_mention", "offset": 0, "length": 1,
          "user": {"id": 5, "is_bot": false, "first_name": "B"}})",
       MessageEntity::TEXT_MENTION, "", "", 5},
      {"text_mention without user", R"({"type": "text_mention", "offset": 0, "length": 1})",
       MessageEntity::TEXT_MENTION, "", "", 0},
      {"mention ignores user", R"({"type": "mention", "offset": 0, "length": 1, "user": null})", MessageEntity::MENTION,
       "", "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto e = json::parse(r.json).get<MessageEntity>();
    EXPECT_EQ(e.type, r.type);
    EXPECT_EQ(e.url, r.url);
    EXPECT_EQ(e.language, r.language);
    EXPECT_EQ(e.user.id, r.userId);
  }
  // An unknown type loses only its name: offset and length are still read, so the stretch of text
  // it covers stays known.
  const auto e = json::parse(R"({"type": "underlined", "offset": 3, "length": 4})").get<MessageEntity>();
  EXPECT_EQ(e.offset, 3u);
  EXPECT_EQ(e.length, 4u);
  const auto mention = json::parse(R"({"type": "text_mention", "offset": 0, "length": 1,
      "user": {"id": 5, "is_bot": false, "first_name": "B"}})")
                           .get<MessageEntity>();
  EXPECT_TRUE(mention.user.can_join_groups);  // read by the User reader's rules
}

TEST(MessageEntityWriter, WritesOnlyTheKeysOfItsType) {
  // Every optional field is filled whatever the type, so a key that the writer emits for the wrong
  // type shows up as a difference from the expected object.
  auto make = [](MessageEntity::Type type) {
    MessageEntity e;
    e.type = type;
    e.offset = 2;
    e.length = 3;
    e.url = "https://a.b";
    e.language = "c";
    e.user.id = 5;
    return e;
  };
  struct Row {
    const char* name;
    MessageEntity entity;
    json expected;
  } rows[] = {
      {"text_link", make(MessageEntity::TEXT_LINK),
       json::parse(R"({"type": "text_link", "offset": 2, "length": 3, "url": "https://a.b"})")},
      {"pre", make(MessageEntity::PRE), json::parse(R"({"type": "pre", "offset": 2, "length": 3, "language": "c"})")},
      {"text_mention drops user", make(MessageEntity::TEXT_MENTION),
       json::parse(R"({"type": "text_mention", "offset": 2, "length": 3})")},
      {"default entity", MessageEntity(), json::parse(R"({"type": "invalid", "offset": 0, "length": 0})")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new value for each row, because this writer adds to what it is given and keys from the row
    // before would remain.
    json j;
    to_json(j, r.entity);
    EXPECT_EQ(j, r.expected);
    // The JSON library compares numbers by value, so the comparison above would accept a signed 2
    // as well; the stored kind needs a check of its own.
    EXPECT_TRUE(j["offset"].is_number_unsigned());
  }
  // The entity writer sets its keys in the object it gets and leaves the others alone, unlike the
  // Location writer below, which replaces the whole value.
  json existing = {{"keep", true}};
  to_json(existing, make(MessageEntity::BOLD));
  EXPECT_EQ(existing["keep"], true);
}

TEST(ContactReader, FullAndMinimal) {
  const auto c = samples::contact().get<Contact>();
  EXPECT_EQ(c.phoneNumber, "+100");
  EXPECT_EQ(c.lastName, "Hopper");
  EXPECT_EQ(c.userId, 3000000000u);
  EXPECT_EQ(c.vcard, "BEGIN:VCARD");
  // Only the phone number and first name are required. A missing user id reads as 0, so 0 means
  // that none was given.
  const auto m = json{{"phone_number", "+1"}, {"first_name", "G"}}.get<Contact>();
  EXPECT_TRUE(m.lastName.empty() && m.vcard.empty());
  EXPECT_EQ(m.userId, 0u);
}

TEST(DiceAndPollOption, Values) {
  const auto d = samples::dice().get<Dice>();
  EXPECT_EQ(d.value, 6);
  EXPECT_EQ(d.emoji, "\xF0\x9F\x8E\xB2");
  const auto a = json{{"poll_id", "p"}, {"user", samples::user()}, {"option_ids", {2, 0}}}.get<PollAnswer>();
  // The ids keep the order in which they were sent; 2 before 0 would come out swapped if they were
  // sorted.
  EXPECT_EQ(a.optionIds, (std::vector<uint32_t>{2, 0}));
  EXPECT_EQ(a.user.id, 4000000001u);
}

TEST(PollReader, FullPoll) {
  const auto p = samples::poll().get<Poll>();
  EXPECT_EQ(p.id, "p1");
  ASSERT_EQ(p.options.size(), 2u);
  EXPECT_EQ(p.options[1].text, "Difference");
  EXPECT_EQ(p.options[1].voterCount, 1u);
  EXPECT_EQ(p.totalVoterCount, 4u);
  EXPECT_TRUE(p.isAnonymous);
  EXPECT_EQ(p.type, Poll::QUIZ);
  // Here 0 is a real answer, the first option. Code that asks whether an answer is known must
  // compare with the all-ones value of the next test, not with 0.
  EXPECT_EQ(p.correctOptionId, 0u);
  EXPECT_EQ(p.explanation, "Turing complete");
  EXPECT_EQ(p.openPeriod, 60u);
  EXPECT_EQ(p.closeDate, 1600000000u);
}

// The optional numbers go through a signed 32-bit integer, whose bits the field then keeps (an integer
// wraps, as a cast does; the date is sign-extended); absent correct_option_id is -1, all bits set.
// Rows that fail if a number is read straight as the field's type: 4294967295 would stay 4294967295
// in the 64-bit date, and -1.0 would be a float out of the unsigned range.
TEST(PollReader, OptionalNumbersAndType) {
  json minimal = samples::poll();
  for (const char* key : {"correct_option_id", "explanation", "open_period", "close_date"}) minimal.erase(key);
  const auto p = minimal.get<Poll>();
  EXPECT_EQ(p.correctOptionId, 4294967295u);
  EXPECT_EQ(p.openPeriod, 0u);
  EXPECT_EQ(p.closeDate, 0u);

  struct NumberRow {
    const char* key;
    json value;
    uint64_t read;
  };
  // Worked through: 4294967295 becomes -1 in 32 bits, and sign extension to 64 bits makes it
  // UINT64_MAX; 4294967296 + 5 keeps only its low 32 bits, 5; 4294967297 likewise leaves 1. The
  // same -1 ends as 4294967295 in open_period, which is only 32 bits wide.
  const NumberRow numbers[] = {
      {"close_date", -1, UINT64_MAX},   {"close_date", 4294967295u, UINT64_MAX}, {"close_date", 4294967296u + 5, 5},
      {"open_period", -1, 4294967295u}, {"open_period", -1.0, 4294967295u},      {"correct_option_id", 4294967297u, 1},
  };
  // Widens each field to 64 bits so that one table serves both widths. Any key not named here
  // falls through to correctOptionId, so a row with a new key needs its own branch.
  const auto field = [](const Poll& poll, const std::string& key) -> uint64_t {
    return key == "close_date" ? poll.closeDate : key == "open_period" ? poll.openPeriod : poll.correctOptionId;
  };
  for (const NumberRow& row : numbers) {
    SCOPED_TRACE(std::string(row.key) + " " + row.value.dump());
    json j = samples::poll();
    j[row.key] = row.value;
    EXPECT_EQ(field(j.get<Poll>(), row.key), row.read);
  }

  struct Row {
    const char* text;
    Poll::Type type;
  } rows[] = {{"quiz", Poll::QUIZ}, {"regular", Poll::REGULAR}, {"Quiz", Poll::REGULAR}, {"", Poll::REGULAR}};
  // Everything but the exact "quiz" reads as REGULAR, so an unknown poll type can't be told from a
  // regular one, whereas an unknown chat type has UNDEFINED.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    json j = samples::poll();
    j["type"] = r.text;
    EXPECT_EQ(j.get<Poll>().type, r.type);
  }
}

// A bad option is reported even though "options" is read after every other key.
TEST(PollReader, OptionErrorPropagates) {
  json j = samples::poll();
  j["options"][1].erase("voter_count");
  EXPECT_THROW(j.get<Poll>(), json::out_of_range);
}

TEST(LocationReader, DefaultsAndTruth) {
  const Location none;
  EXPECT_FALSE(none);
  // NaN marks a coordinate that was never read, since 0 is a valid one. It needs isnan, because
  // NaN compares unequal even to itself.
  EXPECT_TRUE(std::isnan(none.longitude) && std::isnan(none.latitude) && std::isnan(none.horizontalAccuracy));

  // Longitude 0 and latitude 0 are a real place, so this location is true. Of the fields left out,
  // the accuracy stays NaN while the integers become 0.
  const auto zero = json{{"longitude", 0}, {"latitude", 0}}.get<Location>();
  EXPECT_TRUE(zero);
  EXPECT_TRUE(std::isnan(zero.horizontalAccuracy));
  EXPECT_EQ(zero.livePeriod, 0u);
  EXPECT_EQ(zero.heading, 0u);

  const auto full = samples::location().get<Location>();
  EXPECT_FLOAT_EQ(full.longitude, 13.5f);
  EXPECT_FLOAT_EQ(full.latitude, 52.25f);
  EXPECT_FLOAT_EQ(full.horizontalAccuracy, 1.5f);
  EXPECT_EQ(full.livePeriod, 60u);
  EXPECT_EQ(full.heading, 90u);
  EXPECT_EQ(full.proximityAlertRadius, 100u);
}

TEST(LocationWriter, AccuracyAlwaysWrittenZeroesLeftOut) {
  // The writer drops what was in the value, so "stale" must be gone; keys of the caller's own have
  // to be added after the call. The accuracy is NaN here, which the library prints as null, and
  // heading 0 is left out just like a heading never given. Comparing text works because keys are
  // printed in sorted order and 13.5 and 52.25 are exact in binary.
  json j = {{"stale", 1}};
  to_json(j, json{{"longitude", 13.5}, {"latitude", 52.25}, {"heading", 0}}.get<Location>());
  EXPECT_EQ(j.dump(), R"({"horizontal_accuracy":null,"latitude":52.25,"longitude":13.5})");

  to_json(j, samples::location().get<Location>());
  EXPECT_EQ(j.dump(), R"({"heading":90,"horizontal_accuracy":1.5,"latitude":52.25,"live_period":60,"longitude":13.5,)"
                      R"("proximity_alert_radius":100})");
}

TEST(VenueReaderAndWriter, CoordinatesAreFlatInTheWrittenVenue) {
  const auto v = samples::venue().get<Venue>();
  EXPECT_FLOAT_EQ(v.location.latitude, 52.25f);
  EXPECT_EQ(v.googlePlaceType, "museum");

  // Reading and writing aren't mirror images: the reader takes the coordinates from a nested
  // "location", the writer puts them beside title and address.
  json j;
  to_json(j, v);
  EXPECT_FALSE(j.contains("location"));
  EXPECT_EQ(j, json::parse(R"({"longitude": 13.5, "latitude": 52.25, "horizontal_accuracy": 1.5,
      "live_period": 60, "heading": 90, "proximity_alert_radius": 100, "title": "Museum", "address": "Main St 1",
      "foursquare_id": "4sq", "foursquare_type": "arts", "google_place_id": "gp", "google_place_type": "museum"})"));

  const auto bare =
      json{{"location", {{"longitude", 1.0}, {"latitude", 2.0}}}, {"title", "T"}, {"address", "A"}}.get<Venue>();
  // The value still holds the full venue from above, so the exact text also proves that its
  // Foursquare and Google keys don't survive, and that empty optional strings are left out.
  to_json(j, bare);
  EXPECT_EQ(j.dump(), R"({"address":"A","horizontal_accuracy":null,"latitude":2.0,"longitude":1.0,"title":"T"})");
}

// Default-constructed records are all false, but what makes one true differs. A timer of 0 stays
// false even when read, while a call's duration of 0 is true; VoiceChatStarted turns true from an
// empty object, and an invitation read without users doesn't.
TEST(ServiceRecords, Truth) {
  EXPECT_FALSE(ProximityAlertTriggered());
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's argument
  // at the commas between the braces.
  EXPECT_TRUE((json{{"traveler", samples::user()}, {"watcher", samples::user()}, {"distance", 3}}
                   .get<ProximityAlertTriggered>()));
  EXPECT_FALSE(MessageAutoDeleteTimerChanged());
  EXPECT_FALSE((json{{"message_auto_delete_time", 0}}.get<MessageAutoDeleteTimerChanged>()));
  EXPECT_TRUE((json{{"message_auto_delete_time", 86400}}.get<MessageAutoDeleteTimerChanged>()));
  EXPECT_FALSE(VoiceChatStarted());
  EXPECT_TRUE(json::object().get<VoiceChatStarted>());
  EXPECT_FALSE(VoiceChatEnded());
  EXPECT_TRUE((json{{"duration", 0}}.get<VoiceChatEnded>()));
  EXPECT_FALSE(VoiceChatParticipantsInvited());
  EXPECT_FALSE(json::object().get<VoiceChatParticipantsInvited>());
  const auto invited =
      json{{"users", json::array({samples::user(), samples::user()})}}.get<VoiceChatParticipantsInvited>();
  EXPECT_TRUE(invited);
  EXPECT_EQ(invited.users.size(), 2u);
}

}  // namespace
