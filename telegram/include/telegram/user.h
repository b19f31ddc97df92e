#pragma once

#include <cstdint>
#include <string>

#include "json.h"

namespace TelegramAPI {

struct User {
  uint64_t id = 0;
  bool is_bot = false;
  std::string first_name;
  std::string last_name;
  std::string username;
  std::string language_code;
  bool can_join_groups = false;
  bool can_read_all_group_messages = false;
  bool supports_inline_queries = false;

  explicit operator bool() const { return id != 0; }
};

void from_json(const json& j, User& u);

// What keeps a getMe result from being a bot's account as the Bot API describes it (a positive
// numeric id, is_bot true, a first name and a username); empty when nothing does.
std::string notABotAccount(const json& result);

}  // namespace TelegramAPI
