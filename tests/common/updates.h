// Updates and poll answers as the Bot API sends them, for tests that hand them to the client.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace testupdates {

// A text message from user 1001 in their private chat.
inline nlohmann::json message(int64_t updateId, const std::string& text) {
  return {{"update_id", updateId},
          {"message",
           {{"message_id", 1},
            {"date", 1700000000},
            {"chat", {{"id", 1001}, {"type", "private"}}},
            {"from", {{"id", 1001}, {"is_bot", false}, {"first_name", "Ann"}}},
            {"text", text}}}};
}

// A getUpdates answer holding exactly these updates.
inline std::string batch(const nlohmann::json& updates) {
  return nlohmann::json{{"ok", true}, {"result", updates}}.dump();
}

}  // namespace testupdates
