#include "telegram/message.h"

#include <array>
#include <type_traits>
#include <utility>

namespace TelegramAPI {

namespace {

using Media = Message::Media;
using Service = Message::Service;

// The enumerators index the alternatives.
static_assert(std::variant_size_v<Media> == Message::LOCATION + 1);
static_assert(std::is_same_v<std::variant_alternative_t<Message::VIDEONOTE, Media>, VideoNote>);
static_assert(std::is_same_v<std::variant_alternative_t<Message::LOCATION, Media>, Location>);
static_assert(std::variant_size_v<Service> ==
              static_cast<size_t>(Message::ServiceType::VOICECHATPARTICIPANTSINVITED) + 1);

// A record is read whole before it is moved in, so a reader that throws leaves the content empty;
// a move that cannot throw never leaves the variant without a value.
template <typename Content, size_t I>
void readAlternative(Content& content, const json& j) {
  using T = std::variant_alternative_t<I, Content>;
  static_assert(std::is_nothrow_move_constructible_v<T>);
  content.template emplace<I>(j.get<T>());
}

template <typename Content>
using Reader = void (*)(Content&, const json&);

// Tried in this order: the first key present wins ("animation" before "document", "venue" before "location").
constexpr std::array<std::pair<const char*, Reader<Media>>, 14> MEDIA_KEYS = {{
    {"animation", readAlternative<Media, Message::ANIMATION>},
    {"audio", readAlternative<Media, Message::AUDIO>},
    {"document", readAlternative<Media, Message::DOCUMENT>},
    {"photo", readAlternative<Media, Message::PHOTO>},
    {"sticker", readAlternative<Media, Message::STICKER>},
    {"video", readAlternative<Media, Message::VIDEO>},
    {"video_note", readAlternative<Media, Message::VIDEONOTE>},
    {"voice", readAlternative<Media, Message::VOICE>},
    {"contact", readAlternative<Media, Message::CONTACT>},
    {"dice", readAlternative<Media, Message::DICE>},
    {"game", readAlternative<Media, Message::GAME>},
    {"poll", readAlternative<Media, Message::POLL>},
    {"venue", readAlternative<Media, Message::VENUE>},
    {"location", readAlternative<Media, Message::LOCATION>},
}};

template <Message::ServiceType T>
constexpr Reader<Service> readService = readAlternative<Service, static_cast<size_t>(T)>;

// The service sends "video_chat_*" today, "voice_chat_*" before; both are read as the same record.
constexpr std::array<std::pair<const char*, Reader<Service>>, 8> SERVICE_KEYS = {{
    {"proximity_alert_triggered", readService<Message::ServiceType::PROXIMITYALERTTRIGGERD>},
    {"message_auto_delete_timer_changed", readService<Message::ServiceType::MESSAGEAUTODELETETIMERCHANGED>},
    {"video_chat_started", readService<Message::ServiceType::VOICECHATSTARTED>},
    {"video_chat_ended", readService<Message::ServiceType::VOICECHATENDED>},
    {"video_chat_participants_invited", readService<Message::ServiceType::VOICECHATPARTICIPANTSINVITED>},
    {"voice_chat_started", readService<Message::ServiceType::VOICECHATSTARTED>},
    {"voice_chat_ended", readService<Message::ServiceType::VOICECHATENDED>},
    {"voice_chat_participants_invited", readService<Message::ServiceType::VOICECHATPARTICIPANTSINVITED>},
}};

// Reads the first key of `keys` that j holds into content; nothing when it holds none.
template <typename Content, size_t N>
void readFirstPresent(const std::array<std::pair<const char*, Reader<Content>>, N>& keys, const json& j,
                      Content& content) {
  for (const auto& [key, read] : keys) {
    if (const auto value = j.find(key); value != j.end()) {
      read(content, *value);
      return;
    }
  }
}

}  // namespace

void from_json(const json& j, Message& m) {
  // Nothing of an earlier message survives; valid stays as the target was made.
  m = Message(m.valid);
  m.messageId = getNumber<int64_t>(j, "message_id");
  m.date = getNumber<uint64_t>(j, "date");
  m.chat = j.at("chat").get<Chat>();
  if (j.contains("from")) m.from = j.at("from").get<User>();
  m.text = j.value("text", std::string());
  if (j.contains("entities")) readVector(m.entities, j.at("entities"));
  m.caption = j.value("caption", std::string());
  if (j.contains("caption_entities")) readVector(m.caption_entities, j.at("caption_entities"));
  readFirstPresent(MEDIA_KEYS, j, m.media);
  readFirstPresent(SERVICE_KEYS, j, m.service);
}

const std::string& to_string(Message::MediaType mt) {
  static const std::array<std::string, 15> MEDIATYPENAMES = {
      "INVALID", "ANIMATION", "AUDIO", "DOCUMENT", "PHOTO", "STICKER", "VIDEO",   "VIDEONOTE",
      "VOICE",   "CONTACT",   "DICE",  "GAME",     "POLL",  "VENUE",   "LOCATION"};
  return MEDIATYPENAMES[mt];
}

}  // namespace TelegramAPI
