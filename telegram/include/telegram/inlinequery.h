#pragma once

#include <cstdint>
#include <string>

#include "json.h"
#include "messageobjects.h"
#include "user.h"

namespace TelegramAPI {

struct InlineQuery {
  std::string id;
  User from;
  std::string query;
  std::string offset;
  // A default (false) Location when the query carries none.
  Location location;
};

void from_json(const json& j, InlineQuery& i);

enum InlineQueryResultType : int32_t {
  ARTICLE = 0,
  AUDIO = 1,
  CONTACT = 2,
  GAME = 3,
  DOCUMENT = 4,
  GIF = 5,
  LOCATION = 6,
  MPEG4GIF = 7,
  PHOTO = 8,
  VENUE = 9,
  VIDEO = 10,
  VOICE = 11,
  STICKER = 12
};

// The empty string for a value that is not an enumerator.
std::string to_string(InlineQueryResultType type);

// Marks the contents an inline result may send; no fields, no virtual operations.
struct InputMessageContent {};

struct InputTextMessageContent : InputMessageContent {
  std::string messageText;
  ParseMode parseMode = DEFAULT;
  bool disableWebPagePreview = false;
};

struct InputLocationMessageContent : InputMessageContent, Location {};

struct InputVenueMessageContent : InputMessageContent, Venue {};

struct InputContactMessageContent : InputMessageContent {
  std::string phoneNumber;
  std::string firstName;
  std::string lastName;
  std::string vcard;
};

void to_json(json& j, const InputTextMessageContent& t);
void to_json(json& j, const InputLocationMessageContent& l);
void to_json(json& j, const InputVenueMessageContent& v);
void to_json(json& j, const InputContactMessageContent& c);

}  // namespace TelegramAPI
