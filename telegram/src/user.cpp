#include "telegram/user.h"

namespace TelegramAPI {

void from_json(const json& j, User& u) {
  u.id = getNumber<uint64_t>(j, "id");
  u.is_bot = j.at("is_bot").get<bool>();
  u.first_name = j.at("first_name").get<std::string>();
  u.last_name = j.value("last_name", std::string());
  u.username = j.value("username", std::string());
  u.language_code = j.value("language_code", std::string());
  // Telegram only sends these for the bot itself; every other user reports them as true.
  u.can_join_groups = j.value("can_join_groups", true);
  u.can_read_all_group_messages = j.value("can_read_all_group_messages", true);
  u.supports_inline_queries = j.value("supports_inline_queries", true);
}

}  // namespace TelegramAPI
