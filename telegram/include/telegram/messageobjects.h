/*
 * Defines the value types that message contents are read into, with their JSON conversions. The
 * conversions are free functions in the types' own namespace because the JSON library finds them
 * by argument-dependent lookup. Reading is declared for each struct, while writing exists only for
 * entities, locations and venues. Absence is expressed through default values, and several types
 * turn that default into a bool test.
 */
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "json.h"
#include "user.h"

namespace TelegramAPI {

enum ParseMode : int32_t { HTML = 0, MARKDOWN = 1, MARKDOWNV2 = 2, DEFAULT = 3 };

const std::string& to_string(ParseMode pm);

struct MessageEntity {
  enum Type : int32_t {
    INVALID = 0,
    MENTION = 1,
    HASHTAG = 2,
    CASHTAG = 3,
    BOT_COMMAND = 4,
    URL = 5,
    EMAIL = 6,
    PHONE_NUMBER = 7,
    BOLD = 8,
    ITALIC = 9,
    UNDERLINE = 10,
    STRIKETHOUGH = 11,
    CODE = 12,
    PRE = 13,
    TEXT_LINK = 14,
    TEXT_MENTION = 15
  };

  Type type = INVALID;
  // Not a byte index into the UTF-8 text. In "😀 /go" the emoji takes two UTF-16 units and the
  // space one, so the command has offset 3 and length 3, although it starts at byte 5.
  uint32_t offset = 0;
  uint32_t length = 0;
  std::string url;
  User user;
  std::string language;
};

void from_json(const json& j, MessageEntity& m);

// Indexed by MessageEntity::Type.
extern const std::array<std::string, 16> MESSAGEENTITY_TYPE_NAMES;

const std::string& to_string(MessageEntity::Type t);
MessageEntity::Type from_string(const std::string& from);
void to_json(json& j, const MessageEntity& m);

// The part of a UTF-8 text that an entity covers, whose offset and length count UTF-16 code units
// as Telegram does; an offset past the end is std::out_of_range.
std::string entityText(const std::string& text, const MessageEntity& entity);

struct Contact {
  std::string phoneNumber;
  std::string firstName;
  std::string lastName;
  uint64_t userId = 0;
  std::string vcard;
};

void from_json(const json& j, Contact& c);

struct Dice {
  std::string emoji;
  uint8_t value = 0;
};

void from_json(const json& j, Dice& d);

struct PollOption {
  std::string text;
  uint32_t voterCount = 0;
};

void from_json(const json& j, PollOption& o);

struct PollAnswer {
  std::string pollId;
  User user;
  std::vector<uint32_t> optionIds;
};

void from_json(const json& j, PollAnswer& p);

struct Poll {
  enum Type : int32_t { QUIZ = 0, REGULAR = 1 };

  std::string id;
  std::string question;
  std::vector<PollOption> options;
  uint32_t totalVoterCount = 0;
  bool isClosed = false;
  bool isAnonymous = false;
  // Set explicitly because zero-initialising the enum would give QUIZ.
  Type type = REGULAR;
  bool allowsMultipleAnswers = false;
  // Wraps to 4294967295 and stands for no known answer; 0 can't serve, since it is the index of
  // the first option. Compare with the same cast before using it as an index into options.
  uint32_t correctOptionId = static_cast<uint32_t>(-1);
  std::string explanation;
  uint32_t openPeriod = 0;
  uint64_t closeDate = 0;
};

void from_json(const json& j, Poll& p);

struct Location {
  // NaN marks a coordinate that was not given, because 0 is a real longitude and latitude. NaN
  // compares unequal even to itself, so test with std::isnan and not with ==.
  float longitude = std::numeric_limits<float>::quiet_NaN();
  float latitude = std::numeric_limits<float>::quiet_NaN();
  float horizontalAccuracy = std::numeric_limits<float>::quiet_NaN();
  uint32_t livePeriod = 0;
  uint16_t heading = 0;
  uint32_t proximityAlertRadius = 0;

  explicit operator bool() const;
};

void from_json(const json& j, Location& l);

void to_json(json& j, const Location& l);

// Holds its Location by value, so Location has to be defined above it.
struct Venue {
  Location location;
  std::string title;
  std::string address;
  std::string foursquareId;
  std::string foursquareType;
  std::string googlePlaceId;
  std::string googlePlaceType;
};

void from_json(const json& j, Venue& v);

// Flat: the coordinates stand next to "title", as outgoing venue contents need them.
void to_json(json& j, const Venue& v);

struct ProximityAlertTriggered {
  User traveler;
  User watcher;
  uint32_t distance = 0;

  explicit operator bool() const { return distance != 0; }
};

void from_json(const json& j, ProximityAlertTriggered& p);

struct MessageAutoDeleteTimerChanged {
  int32_t messageAutoDeleteTime = 0;

  explicit operator bool() const { return messageAutoDeleteTime != 0; }
};

void from_json(const json& j, MessageAutoDeleteTimerChanged& m);

struct VoiceChatStarted {
  // The type has no data of its own, so this flag is what tells a received event from a
  // default-constructed value.
  bool valid = false;

  explicit operator bool() const { return valid; }
};

// The Bot API sends an empty object: its presence is the whole message.
void from_json(const json& j, VoiceChatStarted& v);

struct VoiceChatEnded {
  // Starts below zero so that a chat of 0 seconds still tests true; only a negative duration
  // counts as absent.
  int32_t duration = -1;

  explicit operator bool() const { return duration >= 0; }
};

void from_json(const json& j, VoiceChatEnded& v);

struct VoiceChatParticipantsInvited {
  std::vector<User> users;

  explicit operator bool() const { return !users.empty(); }
};

void from_json(const json& j, VoiceChatParticipantsInvited& v);

}  // namespace TelegramAPI
