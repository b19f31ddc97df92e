/*
 * Reads the parts of a message from the service's JSON and writes some of them back. Required
 * members are fetched with calls such as at, which throws when the key is missing, while optional
 * ones fall back to a default. Larger records read their nested ones through get, which ends in
 * the from_json functions here. entityText then cuts the text that a parsed entity marks.
 */
#include "telegram/messageobjects.h"

#include <cmath>
#include <stdexcept>

#include "utf8.h"

namespace TelegramAPI {

namespace {

// A type other than "quiz" reads as REGULAR, so an unknown one does not fail the poll.
Poll::Type pollTypeNamed(const std::string& s) { return s == "quiz" ? Poll::QUIZ : Poll::REGULAR; }

// Optional counts and dates are taken through a signed 32-bit value before they are widened or narrowed.
int32_t optionalInt32(const json& j, const char* key, int32_t def) { return valueNumber<int32_t>(j, key, def); }

}  // namespace

// The enumerator is the index and is not range-checked, so the names must keep the order of
// ParseMode.
const std::string& to_string(ParseMode pm) {
  static const std::array<std::string, 4> PARSEMODE_NAMES = {"HTML", "Markdown", "MarkdownV2", ""};
  return PARSEMODE_NAMES[pm];
}

// Used in both directions: a name's position is its enumerator's value. A new type needs its name
// at the matching place.
const std::array<std::string, 16> MESSAGEENTITY_TYPE_NAMES = {
    "invalid", "mention", "hashtag",   "cashtag",       "bot_command", "url", "email",     "phone_number",
    "bold",    "italic",  "underline", "strikethrough", "code",        "pre", "text_link", "text_mention"};

const std::string& to_string(MessageEntity::Type t) { return MESSAGEENTITY_TYPE_NAMES[t]; }

// An unknown name gives INVALID instead of throwing, so a message with a newer kind of entity can
// still be read.
MessageEntity::Type from_string(const std::string& from) {
  for (size_t i = 0; i < MESSAGEENTITY_TYPE_NAMES.size(); ++i)
    if (MESSAGEENTITY_TYPE_NAMES[i] == from) return static_cast<MessageEntity::Type>(i);
  return MessageEntity::INVALID;
}

void from_json(const json& j, MessageEntity& m) {
  m.type = from_string(j.at("type").get<std::string>());
  m.offset = getNumber<uint32_t>(j, "offset");
  m.length = getNumber<uint32_t>(j, "length");
  // Each optional key only means something for one type; elsewhere it is ignored even when present.
  const bool mention = m.type == MessageEntity::TEXT_MENTION && j.contains("user");
  // The else branches also clear what a reused target held from an earlier entity.
  m.url = m.type == MessageEntity::TEXT_LINK ? j.value("url", std::string()) : std::string();
  m.user = mention ? j.at("user").get<User>() : User();
  m.language = m.type == MessageEntity::PRE ? j.value("language", std::string()) : std::string();
}

void to_json(json& j, const MessageEntity& m) {
  j["type"] = to_string(m.type);
  j["offset"] = m.offset;
  j["length"] = m.length;
  if (m.type == MessageEntity::TEXT_LINK) j["url"] = m.url;
  if (m.type == MessageEntity::PRE) j["language"] = m.language;
}

void from_json(const json& j, Contact& c) {
  c.phoneNumber = j.at("phone_number").get<std::string>();
  c.firstName = j.at("first_name").get<std::string>();
  c.lastName = j.value("last_name", std::string());
  // Read at 64 bits, not through optionalInt32, because user ids can exceed 32 bits.
  c.userId = valueNumber<uint64_t>(j, "user_id", 0);
  c.vcard = j.value("vcard", std::string());
}

void from_json(const json& j, Dice& d) {
  d.emoji = j.at("emoji").get<std::string>();
  d.value = getNumber<uint8_t>(j, "value");
}

void from_json(const json& j, PollOption& o) {
  o.text = j.at("text").get<std::string>();
  o.voterCount = getNumber<uint32_t>(j, "voter_count");
}

void from_json(const json& j, PollAnswer& a) {
  a.pollId = j.at("poll_id").get<std::string>();
  a.user = j.at("user").get<User>();
  readVector(a.optionIds, j.at("option_ids"));
}

void from_json(const json& j, Poll& p) {
  p.id = j.at("id").get<std::string>();
  p.question = j.at("question").get<std::string>();
  p.totalVoterCount = getNumber<uint32_t>(j, "total_voter_count");
  p.isClosed = j.at("is_closed").get<bool>();
  p.isAnonymous = j.at("is_anonymous").get<bool>();
  p.type = pollTypeNamed(j.at("type").get<std::string>());
  p.allowsMultipleAnswers = j.at("allows_multiple_answers").get<bool>();
  // A missing id becomes -1 and then 4294967295, which keeps "not told" apart from option 0.
  p.correctOptionId = static_cast<uint32_t>(optionalInt32(j, "correct_option_id", -1));
  p.explanation = j.value("explanation", std::string());
  p.openPeriod = static_cast<uint32_t>(optionalInt32(j, "open_period", 0));
  // Converting the signed value sign-extends a negative date.
  p.closeDate = static_cast<uint64_t>(optionalInt32(j, "close_date", 0));
  readVector(p.options, j.at("options"));
}

void from_json(const json& j, Location& l) {
  l.longitude = getNumber<float>(j, "longitude");
  l.latitude = getNumber<float>(j, "latitude");
  // NaN marks an accuracy that was not given, as 0 would be a real value.
  l.horizontalAccuracy = valueNumber<float>(j, "horizontal_accuracy", std::numeric_limits<float>::quiet_NaN());
  // For this and the next two fields 0 stands for absent, and to_json leaves them out again.
  l.livePeriod = static_cast<uint32_t>(optionalInt32(j, "live_period", 0));
  l.heading = static_cast<uint16_t>(optionalInt32(j, "heading", 0));
  l.proximityAlertRadius = static_cast<uint32_t>(optionalInt32(j, "proximity_alert_radius", 0));
}

// Tests for NaN and not for zero, so the point 0, 0 counts as a location.
Location::operator bool() const { return !std::isnan(longitude) && !std::isnan(latitude); }

void to_json(json& j, const Location& l) {
  j = json::object();
  // Widening keeps the float's own value, so 0.1 is written as 0.10000000149011612.
  j["longitude"] = static_cast<double>(l.longitude);
  j["latitude"] = static_cast<double>(l.latitude);
  // Always written: an unknown accuracy is NaN, which serialises as null.
  j["horizontal_accuracy"] = static_cast<double>(l.horizontalAccuracy);
  if (l.livePeriod != 0) j["live_period"] = l.livePeriod;
  if (l.heading != 0) j["heading"] = l.heading;
  if (l.proximityAlertRadius != 0) j["proximity_alert_radius"] = l.proximityAlertRadius;
}

void from_json(const json& j, Venue& v) {
  v.location = j.at("location").get<Location>();
  v.title = j.at("title").get<std::string>();
  v.address = j.at("address").get<std::string>();
  v.foursquareId = j.value("foursquare_id", std::string());
  v.foursquareType = j.value("foursquare_type", std::string());
  v.googlePlaceId = j.value("google_place_id", std::string());
  v.googlePlaceType = j.value("google_place_type", std::string());
}

void to_json(json& j, const Venue& v) {
  // This must come first: it assigns a fresh object to j, and keys set before it would be lost.
  // The coordinates end up beside the title, whereas from_json reads them from a nested
  // "location".
  to_json(j, v.location);
  j["title"] = v.title;
  j["address"] = v.address;
  if (!v.foursquareId.empty()) j["foursquare_id"] = v.foursquareId;
  if (!v.foursquareType.empty()) j["foursquare_type"] = v.foursquareType;
  if (!v.googlePlaceId.empty()) j["google_place_id"] = v.googlePlaceId;
  if (!v.googlePlaceType.empty()) j["google_place_type"] = v.googlePlaceType;
}

void from_json(const json& j, ProximityAlertTriggered& p) {
  p.traveler = j.at("traveler").get<User>();
  p.watcher = j.at("watcher").get<User>();
  p.distance = getNumber<uint32_t>(j, "distance");
}

void from_json(const json& j, MessageAutoDeleteTimerChanged& m) {
  m.messageAutoDeleteTime = getNumber<int32_t>(j, "message_auto_delete_time");
}

// The record has no content to read; that the key was present is the information, and valid keeps
// it.
void from_json(const json&, VoiceChatStarted& v) { v.valid = true; }

void from_json(const json& j, VoiceChatEnded& v) { v.duration = getNumber<int32_t>(j, "duration"); }

// A missing "users" gives an empty list instead of an exception.
void from_json(const json& j, VoiceChatParticipantsInvited& v) { readVector(v.users, j.value("users", json::array())); }

// Offset and length count UTF-16 units while text is UTF-8, so both are converted to byte
// positions. With an emoji, a space and "/go", offset 3 and length 3 give begin 5 (4 bytes for the
// emoji, 1 for the space) and end 8.
std::string entityText(const std::string& text, const MessageEntity& entity) {
  // An offset exactly at the end passes and yields an empty string. When processMessage calls
  // this, the exception is caught in Routing::guarded and the update counts as failed.
  if (entity.offset > utf8::utf16Length(text)) throw std::out_of_range("entity offset beyond the end of the text");
  const size_t begin = utf8::advanceUtf16(text, 0, entity.offset);
  return text.substr(begin, utf8::advanceUtf16(text, begin, entity.length) - begin);
}

}  // namespace TelegramAPI
