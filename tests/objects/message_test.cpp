// Message: media and service selection, and the content through reads, copies, moves, assignments and
// destruction (run this binary under the sanitizer build to catch leaks and double frees).

#include "telegram/message.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "objects/samples.h"

namespace {

using namespace TelegramAPI;
using ServiceType = Message::ServiceType;

// Parses JSON into Message objects and checks which alternative of the media and service variants
// is live afterwards, and that its content survives copying, assigning and rereading. Tests take
// the minimal object from base(), add keys and pass it to read(). The tables from mediaKinds() and
// serviceKinds() tie a key to a sample value, the expected type and a signature function, and the
// loops run the same steps over their rows. Media and service are chosen independently, so a
// message may hold one, both or neither. Further tests cover key precedence, failing reads and the
// valid flag.
json base() { return json::parse(R"({"message_id": 1, "date": 2, "chat": {"id": 3, "type": "private"}})"); }

// Reads into a default-constructed Message, which is true, and from_json leaves that flag alone,
// so the result is true as well. Exceptions from the reader pass through to the caller.
Message read(const json& j) {
  Message m;
  from_json(j, m);
  return m;
}

// One media key with everything needed to test it. The signature calls std::get, which throws
// std::bad_variant_access if another alternative is live, so it checks the kind as well as the
// content.
struct MediaKind {
  const char* key;
  json value;
  Message::MediaType type;
  // Reads something only the live member holds, so a copy that lost or mixed up the member shows.
  std::function<std::string(const Message&)> signature;
};

// The table is built once, on the first call, and returned by reference, so loops over it don't
// rebuild the samples. Video reuses the animation sample, which means the key alone decides
// between those two types. A new media kind needs a row here to be covered by the loops below.
const std::vector<MediaKind>& mediaKinds() {
  static const std::vector<MediaKind> kinds = {
      {"animation", samples::animation(), Message::ANIMATION,
       [](const Message& m) {
         // Joins the file's own id with that of its thumbnail, so a copy that lost the nested
         // object gives a different string.
         return std::get<Animation>(m.media).fileId + std::get<Animation>(m.media).thumb.fileId;
       }},
      {"audio", samples::audio(), Message::AUDIO, [](const Message& m) { return std::get<Audio>(m.media).title; }},
      {"document", samples::document(), Message::DOCUMENT,
       [](const Message& m) { return std::get<Document>(m.media).fileName; }},
      {"photo", samples::photo(), Message::PHOTO,
       [](const Message& m) { return std::get<Photo>(m.media).photoSizes.back().fileId; }},
      {"sticker", samples::sticker(), Message::STICKER,
       [](const Message& m) {
         // The point is an enum value that std::to_string prints as a number; together with the
         // set name it covers the nested mask position.
         return std::get<Sticker>(m.media).setName + std::to_string(std::get<Sticker>(m.media).maskPosition.point);
       }},
      {"video", samples::animation(), Message::VIDEO,
       [](const Message& m) { return std::get<Video>(m.media).fileName; }},
      {"video_note", samples::videoNote(), Message::VIDEONOTE,
       [](const Message& m) { return std::get<VideoNote>(m.media).thumb.fileId; }},
      {"voice", samples::voice(), Message::VOICE, [](const Message& m) { return std::get<Voice>(m.media).mimeType; }},
      {"contact", samples::contact(), Message::CONTACT,
       [](const Message& m) { return std::get<Contact>(m.media).vcard; }},
      {"dice", samples::dice(), Message::DICE,
       [](const Message& m) { return std::to_string(std::get<Dice>(m.media).value); }},
      {"game", samples::game(), Message::GAME,
       [](const Message& m) { return std::get<Game>(m.media).text + std::get<Game>(m.media).animation.fileId; }},
      {"poll", samples::poll(), Message::POLL,
       [](const Message& m) { return std::get<Poll>(m.media).question + std::get<Poll>(m.media).options[1].text; }},
      {"venue", samples::venue(), Message::VENUE,
       [](const Message& m) {
         // Combines a string of the venue with a number from its nested location, so both levels
         // must survive the copy.
         return std::get<Venue>(m.media).address + std::to_string(std::get<Venue>(m.media).location.heading);
       }},
      {"location", samples::location(), Message::LOCATION,
       [](const Message& m) { return std::to_string(std::get<Location>(m.media).proximityAlertRadius); }},
  };
  return kinds;
}

// The counterpart of MediaKind for service messages; its signature reads from the service variant
// instead of media.
struct ServiceKind {
  const char* key;
  json value;
  ServiceType type;
  std::function<std::string(const Message&)> signature;
};

// Several keys may lead to one type: the voice_chat_ and video_chat_ names for started, ended and
// participants_invited share their three ServiceType values, so the type can't tell which key was
// sent.
const std::vector<ServiceKind>& serviceKinds() {
  static const std::vector<ServiceKind> kinds = {
      {"proximity_alert_triggered", json{{"traveler", samples::user()}, {"watcher", samples::user()}, {"distance", 12}},
       ServiceType::PROXIMITYALERTTRIGGERD,
       [](const Message& m) {
         // With the sample user "ada" and distance 12 this gives "ada12", covering a nested user
         // and a plain number.
         return std::get<ProximityAlertTriggered>(m.service).traveler.username +
                std::to_string(std::get<ProximityAlertTriggered>(m.service).distance);
       }},
      {"message_auto_delete_timer_changed", json{{"message_auto_delete_time", 86400}},
       ServiceType::MESSAGEAUTODELETETIMERCHANGED,
       [](const Message& m) {
         return std::to_string(std::get<MessageAutoDeleteTimerChanged>(m.service).messageAutoDeleteTime);
       }},
      {"voice_chat_started", json::object(), ServiceType::VOICECHATSTARTED,
       [](const Message& m) { return std::to_string(std::get<VoiceChatStarted>(m.service).valid); }},
      {"voice_chat_ended", json{{"duration", 0}}, ServiceType::VOICECHATENDED,
       [](const Message& m) { return std::to_string(std::get<VoiceChatEnded>(m.service).duration); }},
      {"voice_chat_participants_invited", json{{"users", json::array({samples::user(), samples::user()})}},
       ServiceType::VOICECHATPARTICIPANTSINVITED,
       [](const Message& m) {
         // Puts the number of users before the second user's name. Index 1 needs at least two
         // users, which is why this row's sample holds two.
         return std::to_string(std::get<VoiceChatParticipantsInvited>(m.service).users.size()) +
                std::get<VoiceChatParticipantsInvited>(m.service).users[1].first_name;
       }},
      // The names the service sends today.
      {"video_chat_started", json::object(), ServiceType::VOICECHATSTARTED,
       [](const Message& m) { return std::to_string(std::get<VoiceChatStarted>(m.service).valid); }},
      {"video_chat_ended", json{{"duration", 7}}, ServiceType::VOICECHATENDED,
       [](const Message& m) { return std::to_string(std::get<VoiceChatEnded>(m.service).duration); }},
      {"video_chat_participants_invited", json{{"users", json::array({samples::user()})}},
       ServiceType::VOICECHATPARTICIPANTSINVITED,
       [](const Message& m) { return std::to_string(std::get<VoiceChatParticipantsInvited>(m.service).users.size()); }},
  };
  return kinds;
}

// Every kind is read, copied, moved and assigned; the source dies first so a copy sharing its storage
// shows up.
TEST(MessageMedia, EveryKindReadsCopiesAndAssigns) {
  for (const MediaKind& k : mediaKinds()) {
    SCOPED_TRACE(k.key);
    json j = base();
    j[k.key] = k.value;
    // The source lives on the heap so that it can be destroyed by reset() while its copies are
    // still in use.
    auto source = std::make_unique<Message>(read(j));
    // An ASSERT, because the signature below would throw if the wrong alternative were live.
    ASSERT_EQ(source->mediaType(), k.type);
    EXPECT_EQ(source->serviceType(), ServiceType::INVALID);
    // Taken while the source still exists; the string owns its text and stays usable after the
    // reset.
    const std::string expected = k.signature(*source);

    Message copy(*source);
    Message assigned = read(base());
    from_json(j, assigned);  // holds the same kind already, which the assignment must release
    assigned = *source;
    // Starts out false and without media, so the assignment has to bring over both the content and
    // the valid flag.
    Message overwritten(false);
    overwritten = copy;
    // A separate copy is moved from, so the source stays whole for the other checks and the
    // moved-from object isn't read again.
    Message spare(*source);
    Message moved(std::move(spare));
    // From here on, a copy that merely pointed into the source would read freed memory, which the
    // sanitizer build reports.
    source.reset();

    for (const Message* m : {&copy, &assigned, &overwritten, &moved}) {
      EXPECT_EQ(m->mediaType(), k.type);
      EXPECT_EQ(k.signature(*m), expected);
    }
    EXPECT_TRUE(overwritten) << "an assignment takes the source's valid";
  }
}

TEST(MessageService, EveryKindReadsCopiesAndAssigns) {
  for (const ServiceKind& k : serviceKinds()) {
    SCOPED_TRACE(k.key);
    json j = base();
    j[k.key] = k.value;
    auto source = std::make_unique<Message>(read(j));
    ASSERT_EQ(source->serviceType(), k.type);
    // A service key must not make any media live, just as the media test expects the service type
    // to stay INVALID.
    EXPECT_EQ(source->mediaType(), Message::INVALID);
    const std::string expected = k.signature(*source);

    Message copy(*source);
    // Holds the same service kind before the assignment, so existing content has to be replaced
    // and not just filled in.
    Message assigned = read(j);
    assigned = *source;
    source.reset();
    for (const Message* m : {&copy, &assigned}) {
      EXPECT_EQ(m->serviceType(), k.type);
      EXPECT_EQ(k.signature(*m), expected);
    }
  }
}

// Assigning every kind over every other kind exercises releasing one member and building another.
TEST(MessageMedia, AssignAcrossKinds) {
  // With 14 media kinds this makes 196 pairs, among them the ones where both sides have the same
  // kind.
  for (const MediaKind& from : mediaKinds()) {
    for (const MediaKind& to : mediaKinds()) {
      SCOPED_TRACE(std::string(to.key) + " = " + from.key);
      json jf = base(), jt = base();
      jf[from.key] = from.value;
      jt[to.key] = to.value;
      Message target = read(jt);
      // The right side is a temporary that is gone after this statement, so the target must own
      // what it took over.
      target = read(jf);
      EXPECT_EQ(target.mediaType(), from.type);
      // A fresh read of the same JSON gives the expected signature, which keeps the check
      // independent of the assignment under test.
      EXPECT_EQ(from.signature(target), from.signature(read(jf)));
    }
  }
}

// Each row gives a message several media keys and names the one that must win. The rows list the
// winner last, and nlohmann's default json object sorts its keys anyway, so the choice has to come
// from the reader's own order.
TEST(MessageMedia, KeyPrecedence) {
  struct Row {
    const char* name;
    std::vector<std::string> keys;
    Message::MediaType type;
  } rows[] = {
      {"animation with document", {"document", "animation"}, Message::ANIMATION},
      {"venue with location", {"location", "venue"}, Message::VENUE},
      {"poll with location", {"location", "poll"}, Message::POLL},
      {"photo with sticker and voice", {"voice", "sticker", "photo"}, Message::PHOTO},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    json j = base();
    // Looks up the sample for each key in the table. The comparison has a std::string on one side,
    // so it compares the text and not the pointers.
    for (const auto& key : r.keys)
      for (const MediaKind& k : mediaKinds())
        if (k.key == key) j[key] = k.value;
    EXPECT_EQ(read(j).mediaType(), r.type);
  }
}

// Only the first present media key is read, so a broken later one is never looked at.
TEST(MessageMedia, LaterMediaKeysAreNotRead) {
  json j = base();
  j["animation"] = samples::animation();
  j["document"] = nullptr;
  EXPECT_EQ(read(j).mediaType(), Message::ANIMATION);
}

TEST(MessageReader, MediaAndServiceTogether) {
  // A dice and an ended voice chat in one message: both variants must be filled, as neither
  // selection may suppress the other.
  json j = base();
  j["dice"] = samples::dice();
  j["voice_chat_ended"] = json{{"duration", 30}};
  const Message m = read(j);
  EXPECT_EQ(m.mediaType(), Message::DICE);
  EXPECT_EQ(m.serviceType(), ServiceType::VOICECHATENDED);
  EXPECT_EQ(std::get<VoiceChatEnded>(m.service).duration, 30);
  EXPECT_TRUE(std::get<VoiceChatEnded>(m.service));
}

TEST(MessageReader, PlainTextMessage) {
  json j = base();
  j["text"] = "hello";
  // The inner braces make an object with a null member; an unknown key must be skipped whatever it
  // holds.
  j["unknown_key"] = {{"anything", nullptr}};
  const Message m = read(j);
  EXPECT_EQ(m.mediaType(), Message::INVALID);
  EXPECT_EQ(m.serviceType(), ServiceType::INVALID);
  EXPECT_EQ(m.text, "hello");
  // The absent sender reads as a false User, which is how callers can tell that there was none.
  EXPECT_FALSE(m.from);
  EXPECT_EQ(m.chat.id, 3);
}

TEST(MessageReader, EntitiesAndCaptionEntitiesStaySeparate) {
  json text = base();
  text["text"] = "/start now";
  // Offset 0 and length 6 cover "/start" in the text. The type differs from the italic one used
  // for the caption below, so entities landing in the wrong list would show.
  text["entities"] = json::parse(R"([{"type": "bot_command", "offset": 0, "length": 6}])");
  const Message t = read(text);
  ASSERT_EQ(t.entities.size(), 1u);
  EXPECT_EQ(t.entities[0].type, MessageEntity::BOT_COMMAND);
  EXPECT_TRUE(t.caption_entities.empty());

  json photo = base();
  photo["photo"] = samples::photo();
  photo["caption"] = "look";
  photo["caption_entities"] = json::parse(R"([{"type": "italic", "offset": 0, "length": 4}])");
  const Message p = read(photo);
  EXPECT_TRUE(p.entities.empty());
  ASSERT_EQ(p.caption_entities.size(), 1u);
  EXPECT_EQ(p.caption_entities[0].type, MessageEntity::ITALIC);
  EXPECT_EQ(p.caption, "look");
}

TEST(MessageReader, FullMessageFields) {
  // Here the sample has a sender, so from is true, in contrast to the plain text message above.
  const Message m = read(samples::message());
  EXPECT_EQ(m.messageId, 42);
  EXPECT_EQ(m.date, 1600000000u);
  EXPECT_EQ(m.chat.type, Chat::PRIVATE);
  EXPECT_TRUE(m.from);
  EXPECT_EQ(m.from.first_name, "Ada");
}

TEST(MessageReader, ValidComesFromTheConstructorOnly) {
  // from_json fills the fields but doesn't touch the valid flag: none ends up with messageId 42
  // and still counts as false. Code that marks a message as absent this way can't make it valid by
  // reading into it, only by assigning a valid one.
  Message none(false);
  from_json(samples::message(), none);
  EXPECT_FALSE(none);
  EXPECT_EQ(none.messageId, 42);
  EXPECT_TRUE(read(samples::message()));
  EXPECT_FALSE(Message(false));
  EXPECT_TRUE(Message());
}

// A second read into the same Message must leave nothing of the first.
TEST(MessageReader, SecondReadReplacesEverything) {
  // The first message fills text, entities, sender, photo and a service; the second has just the
  // basic keys and a location, so anything else found later is left over.
  json first = samples::message();
  first["photo"] = samples::photo();
  first["proximity_alert_triggered"] =
      json{{"traveler", samples::user()}, {"watcher", samples::user()}, {"distance", 12}};
  json second = base();
  second["location"] = samples::location();

  Message m;
  from_json(first, m);
  from_json(second, m);
  EXPECT_EQ(m.messageId, 1);
  EXPECT_FALSE(m.from);
  EXPECT_TRUE(m.text.empty() && m.caption.empty());
  EXPECT_TRUE(m.entities.empty() && m.caption_entities.empty());
  // The second chat has no first_name, so the name of the first chat must be cleared and not kept.
  EXPECT_EQ(m.chat.first_name, "");
  EXPECT_EQ(m.mediaType(), Message::LOCATION);
  EXPECT_EQ(m.serviceType(), ServiceType::INVALID);
  EXPECT_TRUE(std::get<Location>(m.media));
}

// A member whose reader throws must not become live; the message stays destructible and assignable.
TEST(MessageReader, FailingMemberDoesNotBecomeLive) {
  // Each row breaks one value, and mediaLive says whether good media was read before the error. A
  // sticker stays live when the service after it fails, because media is read first.
  struct Row {
    const char* name;
    const char* key;
    json value;
    bool mediaLive;
  } rows[] = {
      {"photo size without height", "photo",
       json::array({json{{"file_id", "a"}, {"file_unique_id", "b"}, {"width", 1}}}), false},
      {"game without photo", "game", json{{"title", "t"}, {"description", "d"}}, false},
      {"poll with a bad option", "poll",
       [] {
         // The option's text becomes a number where a string is expected, so the error arises deep
         // inside the poll, after its reading has begun.
         json p = samples::poll();
         p["options"][0]["text"] = 1;
         return p;
       }(),
       false},
      {"service after good media", "voice_chat_ended", json{{"duration", "long"}}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    json j = base();
    j[r.key] = r.value;
    if (r.mediaLive) j["sticker"] = samples::sticker();
    Message m;
    from_json(samples::message(), m);
    // Gives the message live audio before the failing read. Ending up INVALID then proves that the
    // old media was dropped, where an initially empty message would prove nothing.
    m = read([] {
      json withMedia = base();
      withMedia["audio"] = samples::audio();
      return withMedia;
    }());
    // json::exception is the common base, so a missing key (out_of_range) and a wrong type
    // (type_error) both match.
    EXPECT_THROW(from_json(j, m), json::exception);
    EXPECT_EQ(m.mediaType(), r.mediaLive ? Message::STICKER : Message::INVALID);
    EXPECT_EQ(m.serviceType(), ServiceType::INVALID);
    // Copying visits whatever the variants hold, so this checks that the failed read left a
    // consistent state behind.
    Message copy(m);
    EXPECT_EQ(copy.mediaType(), m.mediaType());
  }
}

TEST(MessageCopy, SelfAssignmentKeepsEverything) {
  json j = samples::message();
  j["poll"] = samples::poll();
  j["voice_chat_participants_invited"] = json{{"users", json::array({samples::user()})}};
  Message m = read(j);
  // Going through a reference makes this a self-assignment without writing m = m, which some
  // compilers warn about.
  Message& alias = m;
  m = alias;
  EXPECT_EQ(m.mediaType(), Message::POLL);
  // An assignment that released its own content before copying from the other side would lose
  // these options.
  EXPECT_EQ(std::get<Poll>(m.media).options.size(), 2u);
  EXPECT_EQ(m.serviceType(), ServiceType::VOICECHATPARTICIPANTSINVITED);
  EXPECT_EQ(std::get<VoiceChatParticipantsInvited>(m.service).users.size(), 1u);
  EXPECT_EQ(m.entities.size(), 1u);
}

TEST(MessageCopy, CopiesAreIndependent) {
  json j = samples::message();
  j["poll"] = samples::poll();
  j["proximity_alert_triggered"] = json{{"traveler", samples::user()}, {"watcher", samples::user()}, {"distance", 5}};
  Message a = read(j);
  Message b(a);
  // Changes b at three depths: a vector inside the media, a vector of the message itself and a
  // string nested in the service. The values in a must stay as they were read.
  std::get<Poll>(b.media).options.clear();
  b.entities.clear();
  std::get<ProximityAlertTriggered>(b.service).traveler.username = "changed";
  EXPECT_EQ(std::get<Poll>(a.media).options.size(), 2u);
  EXPECT_EQ(a.entities.size(), 1u);
  EXPECT_EQ(std::get<ProximityAlertTriggered>(a.service).traveler.username, "ada");
  EXPECT_EQ(std::get<ProximityAlertTriggered>(a.service).distance, 5u);
}

TEST(MessageMediaType, Names) {
  struct Row {
    Message::MediaType type;
    const char* name;
  } rows[] = {{Message::INVALID, "INVALID"},
              {Message::ANIMATION, "ANIMATION"},
              {Message::VIDEONOTE, "VIDEONOTE"},
              {Message::GAME, "GAME"},
              {Message::LOCATION, "LOCATION"}};
  for (const Row& r : rows) EXPECT_EQ(to_string(r.type), r.name);
  // Goes through the whole media table, so a kind that has no name in to_string is reported with
  // its key.
  for (const MediaKind& k : mediaKinds()) EXPECT_FALSE(to_string(k.type).empty()) << k.key;
}

}  // namespace
