/*
 * Reads incoming inline queries and writes the message contents that go out in answers to them.
 * Optional text that is empty is left out of the JSON rather than sent as an empty string.
 */
#include "telegram/inlinequery.h"

#include <array>

namespace TelegramAPI {

void from_json(const json& j, InlineQuery& q) {
  q.id = j.at("id").get<std::string>();
  q.from = j.at("from").get<User>();
  q.query = j.at("query").get<std::string>();
  q.offset = j.at("offset").get<std::string>();
  q.location = j.contains("location") ? j.at("location").get<Location>() : Location();
}

std::string to_string(InlineQueryResultType type) {
  // The order must follow the enumerators' values, since the value is the index: 2 gives
  // "contact".
  static const std::array<const char*, 13> NAMES = {"article", "audio",    "contact",   "game",  "document",
                                                    "gif",     "location", "mpeg4_gif", "photo", "venue",
                                                    "video",   "voice",    "sticker"};
  const auto index = static_cast<uint32_t>(type);
  // The unsigned cast turns a negative value into a huge one, so this one comparison catches both
  // ends; 13 gives an empty string.
  return index < NAMES.size() ? NAMES[index] : "";
}

void to_json(json& j, const InputTextMessageContent& t) {
  j = json::object();
  j["message_text"] = t.messageText;
  if (t.parseMode != DEFAULT) j["parse_mode"] = to_string(t.parseMode);
  j["disable_web_page_preview"] = t.disableWebPagePreview;
}

// The cast selects the base's writer; without it the function would call itself.
void to_json(json& j, const InputLocationMessageContent& l) { to_json(j, static_cast<const Location&>(l)); }

void to_json(json& j, const InputVenueMessageContent& v) { to_json(j, static_cast<const Venue&>(v)); }

void to_json(json& j, const InputContactMessageContent& c) {
  j = json::object();
  j["phone_number"] = c.phoneNumber;
  j["first_name"] = c.firstName;
  if (!c.lastName.empty()) j["last_name"] = c.lastName;
  if (!c.vcard.empty()) j["vcard"] = c.vcard;
}

}  // namespace TelegramAPI
