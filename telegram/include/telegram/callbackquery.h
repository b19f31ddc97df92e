#pragma once

#include <string>

#include "json.h"
#include "message.h"
#include "user.h"

namespace TelegramAPI {

struct CallbackQuery {
  std::string id;
  User from;
  // Message(false) when the query carries no message.
  Message message;
  std::string data;
};

void from_json(const json& j, CallbackQuery& c);

}  // namespace TelegramAPI
