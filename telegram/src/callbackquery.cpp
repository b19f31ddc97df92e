#include "telegram/callbackquery.h"

namespace TelegramAPI {

CallbackQuery::CallbackQuery(const json& j)
    : id(j.at("id").get<std::string>()), from(j.at("from").get<User>()), message(j.contains("message")) {
  if (message) from_json(j.at("message"), message);
  data = j.value("data", std::string());
}

}  // namespace TelegramAPI
