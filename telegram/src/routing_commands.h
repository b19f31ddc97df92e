// Typed commands: "/name args" at the start of a message's text, read into the generated layer's
// Message, beside the hand-written layer's Command objects.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "telegram/manager.h"

namespace TelegramAPI {

class TypedCommands {
 public:
  // Throws Exception for a name the Bot API would not take; an empty handler removes it.
  void set(const std::string& name, typedCommandFunc handler);
  bool empty() const { return handlers.empty(); }
  // True when the message's command is one of ours and its handler handled it.
  bool route(Manager& manager, const json& message, std::string_view botUsername) const;

 private:
  std::map<std::string, typedCommandFunc, std::less<>> handlers;
};

}  // namespace TelegramAPI
