/*
 * Reads an account's JSON in two ways. from_json fills a User and lets the JSON library throw when
 * a required member is missing or of the wrong type, while notABotAccount looks at each type
 * before it reads and returns its objection in words.
 */
#include "telegram/user.h"

namespace TelegramAPI {

void from_json(const json& j, User& u) {
  u.id = getNumber<uint64_t>(j, "id");
  u.is_bot = j.at("is_bot").get<bool>();
  u.first_name = j.at("first_name").get<std::string>();
  // The default stands in only for an absent key; a null here still throws.
  u.last_name = j.value("last_name", std::string());
  u.username = j.value("username", std::string());
  u.language_code = j.value("language_code", std::string());
  // Telegram only sends these for the bot itself; every other user reports them as true.
  u.can_join_groups = j.value("can_join_groups", true);
  u.can_read_all_group_messages = j.value("can_read_all_group_messages", true);
  u.supports_inline_queries = j.value("supports_inline_queries", true);
}

// Gives the first objection met, or an empty string when there is none.
std::string notABotAccount(const json& result) {
  if (!result.is_object()) return "the result is " + std::string(result.type_name()) + ", not an object";
  const auto member = [&result](const char* key) {
    const auto found = result.find(key);
    // An absent member turns into null, so it gets the same answer as an explicit null.
    return found == result.end() ? json() : *found;
  };
  const json id = member("id");
  // An unsigned id above the int64_t range turns negative in the conversion and is refused too.
  if (!id.is_number_integer() || id.get<int64_t>() <= 0)
    return id.is_null() ? "it has no id" : "its id is " + std::string(id.type_name()) + ", not a positive whole number";
  const json isBot = member("is_bot");
  if (isBot.is_null()) return "it has no is_bot";
  if (!isBot.is_boolean()) return "its is_bot is " + std::string(isBot.type_name()) + ", not true";
  if (!isBot.get<bool>()) return "its is_bot is false: the account is not a bot";
  for (const char* key : {"first_name", "username"}) {
    const json text = member(key);
    if (!text.is_string() || text.get_ref<const std::string&>().empty())
      return std::string("its ") + key + " is " + (text.is_string() ? "empty" : text.type_name()) + ", not a name";
  }
  return "";
}

}  // namespace TelegramAPI
