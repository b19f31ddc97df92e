// Feeds arbitrary bytes through the readers the client applies to getUpdates results. Any input must end in a
// record or in one of the JSON library's exceptions; a sanitizer report or a crash is a bug.

#include <cstddef>
#include <cstdint>

#include "telegram/callbackquery.h"
#include "telegram/inlinequery.h"
#include "telegram/json.h"
#include "telegram/message.h"

namespace {

using TelegramAPI::json;

// Copies and overwrites the message too: the union members it owns must survive both.
void readMessage(const json& j) {
  try {
    TelegramAPI::Message m;
    from_json(j, m);
    TelegramAPI::Message copy(m);
    TelegramAPI::Message other(false);
    other = copy;
    from_json(j, other);
    json entities = m.entities;
    if (m.mediaType == TelegramAPI::Message::VENUE) entities.push_back(m.media.venue);
    if (m.mediaType == TelegramAPI::Message::LOCATION) entities.push_back(m.media.location);
    (void)entities.dump();
  } catch (const json::exception&) {
  }
}

void readInlineQuery(const json& j) {
  try {
    TelegramAPI::InlineQuery q(j);
    if (q.location) (void)json(q.location).dump();
  } catch (const json::exception&) {
  }
}

void readCallbackQuery(const json& j) {
  try {
    TelegramAPI::CallbackQuery q(j);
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
