/*
 * Keeps one handler per command name and hands it a message that opens with that command, along
 * with the text after it. Stored names are lowercase and looked up exactly, so "/Start" finds no
 * handler. False leaves the message to the caller's next route.
 */
#include "routing_commands.h"

#include <algorithm>
#include <cctype>

#include "telegram/botapi/types.h"

namespace TelegramAPI {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool sameLetters(std::string_view a, std::string_view b) {
  // Given both ends, std::equal finds names of different lengths unequal instead of reading past
  // the shorter.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

}  // namespace

void TypedCommands::set(const std::string& name, typedCommandFunc handler) {
  const bool allowed = !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!allowed) throw Exception("a command's name is 1 to 32 of a-z, 0-9 and _: \"" + name + "\"");
  if (handler)
    handlers[name] = std::move(handler);
  else
    handlers.erase(name);
}

// The command is the text up to the first blank, as the service marks it; an entity's offsets count
// UTF-16 units, which the command's ASCII letters make bytes, so the text itself is read instead.
bool TypedCommands::route(Manager& manager, const json& message, std::string_view botUsername) const {
  botapi::Message m;
  botapi::read(message, m);
  if (!m.text || !m.text->starts_with('/')) return false;
  const std::string_view text = *m.text;
  const bool marked = m.entities && std::any_of(m.entities->begin(), m.entities->end(), [](const botapi::MessageEntity& e) {
                        return e.type == "bot_command" && e.offset == 0;
                      });
  if (!marked) return false;
  const size_t end = std::find_if(text.begin(), text.end(), isBlank) - text.begin();
  // The leading slash is no blank, so end is at least 1: "/start@my_bot  x y" gives end 13, name
  // "start@my_bot", later "start", and args "x y".
  std::string_view name = text.substr(1, end - 1);
  if (const size_t at = name.find('@'); at != std::string_view::npos) {
    // With our own username unknown, a command that names any bot is refused.
    if (botUsername.empty() || !sameLetters(name.substr(at + 1), botUsername)) return false;
    name = name.substr(0, at);
  }
  const auto found = handlers.find(name);
  if (found == handlers.end()) return false;
  std::string_view args = text.substr(end);
  while (!args.empty() && isBlank(args.front())) args.remove_prefix(1);
  // args points into m's text, so it is valid only until this call returns.
  return found->second(&manager, m, args);
}

}  // namespace TelegramAPI
