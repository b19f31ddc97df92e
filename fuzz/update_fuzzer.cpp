// Feeds arbitrary bytes through the readers the client applies to getUpdates results. Any input must end in a
// record or in one of the JSON library's exceptions; a sanitizer report or a crash is a bug.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>

#include "telegram/callbackquery.h"
#include "telegram/inlinequery.h"
#include "telegram/json.h"
#include "telegram/message.h"

namespace {

using TelegramAPI::json;

// Copies, moves and overwrites the message too: the media and service content must survive each.
void readMessage(const json& j) {
  try {
    TelegramAPI::Message m;
    from_json(j, m);
    TelegramAPI::Message copy(m);
    TelegramAPI::Message other(false);
    other = copy;
    from_json(j, other);
    TelegramAPI::Message moved(std::move(copy));
    json entities = moved.entities;
    if (const auto* venue = std::get_if<TelegramAPI::Venue>(&m.media)) entities.push_back(*venue);
    if (const auto* location = std::get_if<TelegramAPI::Location>(&m.media)) entities.push_back(*location);
    (void)entities.dump();
  } catch (const json::exception&) {
  }
}

void readInlineQuery(const json& j) {
  try {
    auto q = j.get<TelegramAPI::InlineQuery>();
    if (q.location) (void)json(q.location).dump();
  } catch (const json::exception&) {
  }
}

void readCallbackQuery(const json& j) {
  try {
    auto q = j.get<TelegramAPI::CallbackQuery>();
    TelegramAPI::CallbackQuery copy = q;
    (void)copy;
  } catch (const json::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json value;
  try {
    value = json::parse(data, data + size);
  } catch (const json::exception&) {
    return 0;
  }

  // As the update loop dispatches: the members of one update, and a pinned message inside a message.
  if (value.is_object()) {
    if (value.contains("message")) {
      readMessage(value["message"]);
      if (value["message"].is_object() && value["message"].contains("pinned_message"))
        readMessage(value["message"]["pinned_message"]);
    }
    if (value.contains("inline_query")) readInlineQuery(value["inline_query"]);
    if (value.contains("callback_query")) readCallbackQuery(value["callback_query"]);
  }

  readMessage(value);
  readInlineQuery(value);
  readCallbackQuery(value);
  return 0;
}
