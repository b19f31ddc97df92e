/*
 * Builds sample json values, a new one on each call, so a caller may erase or overwrite keys
 * without touching anyone else's copy. Small samples are parts of larger ones: photoSize()
 * supplies the thumbnails and the photo sizes, and those go on into stickers and games. A key
 * removed from a shared sample therefore disappears from every sample built on it, and the
 * contract table, which looks its keys up with at(), fails.
 */
#pragma once

// Bot API objects as Telegram sends them, with every key their readers look at.

#include "telegram/json.h"

namespace samples {

using TelegramAPI::json;

// The id is above 2147483647, so it does not fit a signed 32-bit integer.
inline json user() {
  return json::parse(R"({"id": 4000000001, "is_bot": false, "first_name": "Ada", "last_name": "Lovelace",
    "username": "ada", "language_code": "en", "can_join_groups": false,
    "can_read_all_group_messages": false, "supports_inline_queries": false})");
}

// The id is negative and needs 64 bits. Title and personal names stand side by side so that one
// object covers all the optional keys.
inline json chat() {
  return json::parse(R"({"id": -1001234567890, "type": "supergroup", "title": "Engines", "username": "engines",
    "first_name": "Charles", "last_name": "Babbage"})");
}

// The unique id is the id with a "u" in front: "ps1" gives "ups1". Callers pass their own id to
// keep a thumbnail distinguishable from the file it belongs to.
inline json photoSize(const char* id = "ps1", int width = 90, int height = 51) {
  return json{{"file_id", id},
              {"file_unique_id", std::string("u") + id},
              {"file_size", 1234},
              {"width", width},
              {"height", height}};
}

// Takes the file keys and dimensions from photoSize() and adds the rest. It serves as the sample
// for Video too, so a key added for one is seen by both readers.
inline json animation() {
  json j = photoSize("anim", 320, 240);
  j["thumb"] = photoSize("anim-thumb");
  j["file_name"] = "loop.mp4";
  j["mime_type"] = "video/mp4";
  j["duration"] = 3;
  return j;
}

inline json audio() {
  return json{{"file_id", "aud"},     {"file_unique_id", "uaud"},  {"file_size", 99}, {"thumb", photoSize("aud-thumb")},
              {"file_name", "a.mp3"}, {"mime_type", "audio/mpeg"}, {"duration", 180}, {"performer", "Band"},
              {"title", "Song"}};
}

inline json document() {
  return json{{"file_id", "doc"},     {"file_unique_id", "udoc"},
              {"file_size", 5},       {"thumb", photoSize("doc-thumb")},
              {"file_name", "a.pdf"}, {"mime_type", "application/pdf"}};
}

// Has a single length where the other moving pictures have width and height.
inline json videoNote() {
  return json{{"file_id", "vn"}, {"file_unique_id", "uvn"}, {"file_size", 7},
              {"length", 240},   {"duration", 9},           {"thumb", photoSize("vn-thumb")}};
}

inline json voice() {
  return json{
      {"file_id", "voc"}, {"file_unique_id", "uvoc"}, {"file_size", 8}, {"duration", 4}, {"mime_type", "audio/ogg"}};
}

// One photo is an array of its sizes, here from smallest to largest; a list of photos is thus an
// array of arrays.
inline json photo() {
  return json::array({photoSize("p-s", 90, 51), photoSize("p-m", 320, 180), photoSize("p-l", 800, 450)});
}

// The fractions are exact in binary, so they can be compared without a tolerance.
inline json maskPosition() { return json{{"point", "eyes"}, {"x_shift", -0.5}, {"y_shift", 0.25}, {"scale", 2.0}}; }

inline json sticker() {
  json j = photoSize("stk", 512, 512);
  j["is_animated"] = true;
  j["thumb"] = photoSize("stk-thumb");
  // Escaped UTF-8 bytes, independent of the source file's encoding.
  j["emoji"] = "\xF0\x9F\x98\x80";
  j["set_name"] = "faces";
  j["mask_position"] = maskPosition();
  return j;
}

inline json game() {
  return json{{"title", "Snake"},
              {"description", "Eat apples"},
              {"photo", photo()},
              {"text", "Score: 3"},
              {"animation", animation()}};
}

// The ULL suffix keeps user_id unsigned and 64 bits wide; the value is too large for a signed
// 32-bit integer.
inline json contact() {
  return json{{"phone_number", "+100"},
              {"first_name", "Grace"},
              {"last_name", "Hopper"},
              {"user_id", 3000000000ULL},
              {"vcard", "BEGIN:VCARD"}};
}

inline json dice() { return json{{"emoji", "\xF0\x9F\x8E\xB2"}, {"value", 6}}; }

// The votes add up: 3 + 1 = 4. The correct option is index 0, a real answer that must not be
// mistaken for an absent key.
inline json poll() {
  return json::parse(R"({"id": "p1", "question": "Best engine?",
    "options": [{"text": "Analytical", "voter_count": 3}, {"text": "Difference", "voter_count": 1}],
    "total_voter_count": 4, "is_closed": false, "is_anonymous": true, "type": "quiz",
    "allows_multiple_answers": false, "correct_option_id": 0, "explanation": "Turing complete",
    "open_period": 60, "close_date": 1600000000})");
}

inline json location() {
  return json{{"longitude", 13.5}, {"latitude", 52.25}, {"horizontal_accuracy", 1.5},
              {"live_period", 60}, {"heading", 90},     {"proximity_alert_radius", 100}};
}

inline json venue() {
  return json{{"location", location()},       {"title", "Museum"},         {"address", "Main St 1"},
              {"foursquare_id", "4sq"},       {"foursquare_type", "arts"}, {"google_place_id", "gp"},
              {"google_place_type", "museum"}};
}

// The entity lengths match their texts: "/start" is 6 characters, "cap" is 3. Keep them in step
// when changing either.
inline json message() {
  return json::parse(R"({"message_id": 42, "date": 1600000000,
    "chat": {"id": 7, "type": "private", "first_name": "Ada"},
    "from": {"id": 7, "is_bot": false, "first_name": "Ada"},
    "text": "/start now", "entities": [{"type": "bot_command", "offset": 0, "length": 6}],
    "caption": "cap", "caption_entities": [{"type": "bold", "offset": 0, "length": 3}]})");
}

}  // namespace samples
