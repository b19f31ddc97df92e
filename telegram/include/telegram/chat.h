/*
 * Holds one chat as read from JSON; id 0 means no chat, so a default Chat tests false and its type
 * is UNDEFINED.
 */
#pragma once

#include <cstdint>
#include <string>

#include "json.h"

namespace TelegramAPI {

struct Chat {
  enum Type : int32_t { PRIVATE = 0, GROUP = 1, SUPERGROUP = 2, CHANNEL = 3, UNDEFINED = 4 };

  int64_t id = 0;
  Type type = UNDEFINED;
  std::string title;
  std::string username;
  std::string first_name;
  std::string last_name;

  explicit operator bool() const { return id != 0; }
};

Chat::Type fromString(const std::string& s);
void from_json(const json& j, Chat& c);

}  // namespace TelegramAPI
