// The key contract of every reader: which keys are required, which optional, and that a present null or a
// value of the wrong JSON type is an error even for an optional key.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "objects/samples.h"
#include "telegram/callbackquery.h"
#include "telegram/files.h"
#include "telegram/game.h"
#include "telegram/inlinequery.h"
#include "telegram/message.h"
#include "telegram/messageobjects.h"

namespace {

using namespace TelegramAPI;

// One row of the table that all four tests below walk. Required and optional together list the
// keys under test, and full has to hold each of them: the tests fetch values with at(), so a key
// listed but absent from full throws outside any expectation and ends the test before the
// remaining rows are reached.
struct Contract {
  const char* name;
  // Parses the given json and throws away the result, so the only thing a test learns is whether
  // the reader threw, and what.
  std::function<void(const json&)> read;
  json full;  // holds every key the reader looks at
  // Leaving one of these out must give json::out_of_range.
  std::vector<std::string> required;
  // These may be absent, but once present they are held to the same type rules as the required
  // ones.
  std::vector<std::string> optional;
};

// For types that parse in a constructor taking json. The object is never used after it is built,
// hence maybe_unused; an exception from the constructor passes straight through to the test.
template <typename T>
std::function<void(const json&)> byConstructor() {
  return [](const json& j) { [[maybe_unused]] T t(j); };
}

// For types filled by a free from_json. T has to be default-constructible, because an empty object
// is made first and then filled.
template <typename T>
std::function<void(const json&)> byFromJson() {
  return [](const json& j) {
    T t;
    from_json(j, t);
  };
}

// Builds a MessageEntity with the three common keys plus the one that belongs to its type:
// entity("pre", "language", "c") gives type "pre", offset 1, length 2 and language "c". The value
// may be a whole object, as with the user of a text_mention.
json entity(const char* type, const char* key, json value) {
  json j{{"type", type}, {"offset", 1}, {"length", 2}};
  j[key] = value;
  return j;
}

// A value of another JSON type than the sample's; strings become numbers, everything else a string.
json wrongType(const json& v) { return v.is_string() ? json(5) : json("x"); }

// The table is built on the first call and shared read-only by all tests, so a test copies full
// before it changes anything. A new reader gets all four checks by adding one row; a new key on an
// existing reader has to go both into its sample and into one of the two lists, or it stays
// untested.
const std::vector<Contract>& contracts() {
  // MessageEntity has one row for each type that carries an extra key, and that row names just
  // that key as optional. Video shares the animation sample because both list the same keys.
  // VoiceChatParticipantsInvited requires nothing, so an empty object must be accepted for it.
  // One-element arrays are spelled json::array, since braces around a single json value may copy
  // it rather than wrap it, depending on the compiler.
  static const std::vector<Contract> table = {
      {"User",
       byFromJson<User>(),
       samples::user(),
       {"id", "is_bot", "first_name"},
       {"last_name", "username", "language_code", "can_join_groups", "can_read_all_group_messages",
        "supports_inline_queries"}},
      {"Chat", byFromJson<Chat>(), samples::chat(), {"id", "type"}, {"title", "username", "first_name", "last_name"}},
      {"MessageEntity text_link",
       byConstructor<MessageEntity>(),
       entity("text_link", "url", "https://x.org"),
       {"type", "offset", "length"},
       {"url"}},
      {"MessageEntity text_mention",
       byConstructor<MessageEntity>(),
       entity("text_mention", "user", samples::user()),
       {"type", "offset", "length"},
       {"user"}},
      {"MessageEntity pre",
       byConstructor<MessageEntity>(),
       entity("pre", "language", "c"),
       {"type", "offset", "length"},
       {"language"}},
      {"Contact",
       byConstructor<Contact>(),
       samples::contact(),
       {"phone_number", "first_name"},
       {"last_name", "user_id", "vcard"}},
      {"Dice", byConstructor<Dice>(), samples::dice(), {"emoji", "value"}, {}},
      {"PollOption", byConstructor<PollOption>(), json{{"text", "a"}, {"voter_count", 1}}, {"text", "voter_count"}, {}},
      {"PollAnswer",
       byConstructor<PollAnswer>(),
       json{{"poll_id", "p"}, {"user", samples::user()}, {"option_ids", {0, 2}}},
       {"poll_id", "user", "option_ids"},
       {}},
      {"Poll",
       byConstructor<Poll>(),
       samples::poll(),
       {"id", "question", "options", "total_voter_count", "is_closed", "is_anonymous", "type",
        "allows_multiple_answers"},
       {"correct_option_id", "explanation", "open_period", "close_date"}},
      {"Location",
       byConstructor<Location>(),
       samples::location(),
       {"longitude", "latitude"},
       {"horizontal_accuracy", "live_period", "heading", "proximity_alert_radius"}},
      {"Venue",
       byConstructor<Venue>(),
       samples::venue(),
       {"location", "title", "address"},
       {"foursquare_id", "foursquare_type", "google_place_id", "google_place_type"}},
      {"ProximityAlertTriggered",
       byConstructor<ProximityAlertTriggered>(),
       json{{"traveler", samples::user()}, {"watcher", samples::user()}, {"distance", 10}},
       {"traveler", "watcher", "distance"},
       {}},
      {"MessageAutoDeleteTimerChanged",
       byConstructor<MessageAutoDeleteTimerChanged>(),
       json{{"message_auto_delete_time", 86400}},
       {"message_auto_delete_time"},
       {}},
      {"VoiceChatEnded", byConstructor<VoiceChatEnded>(), json{{"duration", 5}}, {"duration"}, {}},
      {"VoiceChatParticipantsInvited",
       byConstructor<VoiceChatParticipantsInvited>(),
       json{{"users", json::array({samples::user()})}},
       {},
       {"users"}},
      {"PhotoSize",
       byConstructor<PhotoSize>(),
       samples::photoSize(),
       {"file_id", "file_unique_id", "width", "height"},
       {"file_size"}},
      {"Animation",
       byConstructor<Animation>(),
       samples::animation(),
       {"file_id", "file_unique_id", "width", "height", "duration"},
       {"file_size", "thumb", "file_name", "mime_type"}},
      {"Video",
       byConstructor<Video>(),
       samples::animation(),
       {"file_id", "file_unique_id", "width", "height", "duration"},
       {"file_size", "thumb", "file_name", "mime_type"}},
      {"Audio",
       byConstructor<Audio>(),
       samples::audio(),
       {"file_id", "file_unique_id", "duration"},
       {"file_size", "thumb", "file_name", "mime_type", "performer", "title"}},
      {"Document",
       byConstructor<Document>(),
       samples::document(),
       {"file_id", "file_unique_id"},
       {"file_size", "thumb", "file_name", "mime_type"}},
      {"VideoNote",
       byConstructor<VideoNote>(),
       samples::videoNote(),
       {"file_id", "file_unique_id", "length", "duration"},
       {"file_size", "thumb"}},
      {"Voice",
       byConstructor<Voice>(),
       samples::voice(),
       {"file_id", "file_unique_id", "duration"},
       {"file_size", "mime_type"}},
      {"MaskPosition",
       byConstructor<MaskPosition>(),
       samples::maskPosition(),
       {"point", "x_shift", "y_shift", "scale"},
       {}},
      {"Sticker",
       byConstructor<Sticker>(),
       samples::sticker(),
       {"file_id", "file_unique_id", "width", "height", "is_animated"},
       {"file_size", "thumb", "emoji", "set_name", "mask_position"}},
      {"StickerSet",
       byConstructor<StickerSet>(),
       json{{"name", "faces"},
            {"title", "Faces"},
            {"is_animated", false},
            {"contains_masks", true},
            {"stickers", json::array({samples::sticker()})},
            {"thumb", samples::photoSize()}},
       {"name", "title", "is_animated", "contains_masks", "stickers"},
       {"thumb"}},
      {"UserProfilePhotos",
       byConstructor<UserProfilePhotos>(),
       json{{"total_count", 1}, {"photos", json::array({samples::photo()})}},
       {"total_count", "photos"},
       {}},
      {"File",
       byConstructor<File>(),
       json{{"file_id", "f"}, {"file_unique_id", "uf"}, {"file_size", 1}, {"file_path", "photos/1.jpg"}},
       {"file_id", "file_unique_id"},
       {"file_size", "file_path"}},
      {"Game", byFromJson<Game>(), samples::game(), {"title", "description", "photo"}, {"text", "animation"}},
      {"Message",
       byFromJson<Message>(),
       samples::message(),
       {"message_id", "date", "chat"},
       {"from", "text", "entities", "caption", "caption_entities"}},
      {"InlineQuery",
       byConstructor<InlineQuery>(),
       json{{"id", "q"}, {"from", samples::user()}, {"query", "hi"}, {"offset", ""}, {"location", samples::location()}},
       {"id", "from", "query", "offset"},
       {"location"}},
      {"CallbackQuery",
       byConstructor<CallbackQuery>(),
       json{{"id", "cb"}, {"from", samples::user()}, {"message", samples::message()}, {"data", "q1_yes"}},
       {"id", "from"},
       {"message", "data"}},
  };
  return table;
}

// Catches a reader that takes a required key with a default, or reads an optional one with at().
TEST(ReaderContract, AllKeysAndRequiredKeysOnlyRead) {
  for (const Contract& c : contracts()) {
    // Puts the row's name into any failure message; without it a failure in this loop would not
    // tell which reader broke.
    SCOPED_TRACE(c.name);
    // The untouched sample has to pass first: the tests below spoil one key at a time, and their
    // errors only mean something if the rest of the object is accepted.
    EXPECT_NO_THROW(c.read(c.full));
    // An explicit empty object, because a default-constructed json is null. For a row without
    // required keys the loop adds nothing, and the reader would then be handed null instead of {}.
    json minimal = json::object();
    for (const auto& key : c.required) minimal[key] = c.full.at(key);
    EXPECT_NO_THROW(c.read(minimal));
  }
}

// The out-of-range error must name the key, so the update loop's log says what was missing.
TEST(ReaderContract, MissingRequiredKeyNamesIt) {
  for (const Contract& c : contracts()) {
    for (const auto& key : c.required) {
      SCOPED_TRACE(std::string(c.name) + " without " + key);
      // A fresh copy for each key, so exactly one key is missing and the shared table stays as it
      // was.
      json j = c.full;
      j.erase(key);
      // A plain try instead of EXPECT_THROW, because the message has to be inspected as well. An
      // exception of another type is not caught here and fails the whole test.
      try {
        c.read(j);
        // Reached only if the reader accepted the incomplete object. The failure is not fatal, so
        // the other keys are still tried.
        ADD_FAILURE() << "no error";
      } catch (const json::out_of_range& e) {
        // This is the wording json's own at() uses: Dice without value must say "key 'value' not
        // found". It is searched for as a part of the text because the library puts its exception
        // id in front.
        EXPECT_NE(std::string(e.what()).find("key '" + key + "' not found"), std::string::npos) << e.what();
      }
    }
  }
}

// null is not an absent key: a reader that treats it as "use the default" fails here. Arrays are the
// exception: readVector walks null as an empty array.
TEST(ReaderContract, NullOrWrongTypeIsTypeError) {
  for (const Contract& c : contracts()) {
    std::vector<std::string> keys = c.required;
    keys.insert(keys.end(), c.optional.begin(), c.optional.end());
    for (const auto& key : keys) {
      // Judged by the sample's value, so full must hold a real array under every key that is read
      // as one.
      const bool isArray = c.full.at(key).is_array();
      // Two spoiled values per key. For User's first_name they are null and 5, for its id null and
      // "x", and for the photos of UserProfilePhotos null and "x", of which only the null is
      // accepted.
      for (const json& bad : {json(nullptr), wrongType(c.full.at(key))}) {
        SCOPED_TRACE(std::string(c.name) + " with " + key + ": " + bad.dump());
        json j = c.full;
        // Only top-level keys are replaced; nested objects such as the user inside a PollAnswer
        // are covered by their own rows.
        j[key] = bad;
        if (isArray && bad.is_null())
          EXPECT_NO_THROW(c.read(j));
        else
          EXPECT_THROW(c.read(j), json::type_error);
      }
    }
  }
}

// at() with a key throws type_error on anything but an object, whereas contains() merely answers
// false. A reader with no required key, such as VoiceChatParticipantsInvited, could therefore take
// an array for an object with nothing in it; this test rules that out.
TEST(ReaderContract, NonObjectIsTypeError) {
  for (const Contract& c : contracts()) {
    SCOPED_TRACE(c.name);
    // An array and a string stand for the two kinds of non-object, one with elements and one
    // without.
    EXPECT_THROW(c.read(json::array({1})), json::type_error);
    EXPECT_THROW(c.read(json("text")), json::type_error);
  }
}

}  // namespace
