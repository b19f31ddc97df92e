/*
 * Fills a CallbackQuery from JSON: id and from must be there, message and data may be missing.
 */
#include "telegram/callbackquery.h"

namespace TelegramAPI {

void from_json(const json& j, CallbackQuery& q) {
  q.id = j.at("id").get<std::string>();
  q.from = j.at("from").get<User>();
  q.message = Message(j.contains("message"));
  if (q.message) from_json(j.at("message"), q.message);
  q.data = j.value("data", std::string());
}

}  // namespace TelegramAPI
