/*
 * Reads a chat from JSON; a missing type throws, a missing title or name becomes empty text.
 */
#include "telegram/chat.h"

namespace TelegramAPI {

Chat::Type fromString(const std::string& s) {
  if (s == "private") return Chat::PRIVATE;
  if (s == "group") return Chat::GROUP;
  if (s == "supergroup") return Chat::SUPERGROUP;
  if (s == "channel") return Chat::CHANNEL;
  // An unknown type doesn't throw, so a chat of a new kind can still be read.
  return Chat::UNDEFINED;
}

void from_json(const json& j, Chat& c) {
  c.id = getNumber<int64_t>(j, "id");
  c.type = fromString(j.at("type").get<std::string>());
  c.title = j.value("title", std::string());
  c.username = j.value("username", std::string());
  c.first_name = j.value("first_name", std::string());
  c.last_name = j.value("last_name", std::string());
}

}  // namespace TelegramAPI
