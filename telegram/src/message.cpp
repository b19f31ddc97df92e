#include "telegram/message.h"

#include <array>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace TelegramAPI {

namespace {

using Media = Message::Media;
using Service = Message::Service;
using MediaType = Message::MediaType;
using ServiceType = Message::ServiceType;

// The single place that maps a type to its union member; f is called with a pointer to that member.
template <typename F>
void visitMedia(MediaType t, F&& f) {
  switch (t) {
    case Message::ANIMATION:
      f(&Media::animation);
      break;
    case Message::AUDIO:
      f(&Media::audio);
      break;
    case Message::DOCUMENT:
      f(&Media::document);
      break;
    case Message::PHOTO:
      f(&Media::photo);
      break;
    case Message::STICKER:
      f(&Media::sticker);
      break;
    case Message::VIDEO:
      f(&Media::video);
      break;
    case Message::VIDEONOTE:
      f(&Media::videoNote);
      break;
    case Message::VOICE:
      f(&Media::voice);
      break;
    case Message::CONTACT:
      f(&Media::contact);
      break;
    case Message::DICE:
      f(&Media::dice);
      break;
    case Message::GAME:
      f(&Media::game);
      break;
    case Message::POLL:
      f(&Media::poll);
      break;
    case Message::VENUE:
      f(&Media::venue);
      break;
    case Message::LOCATION:
      f(&Media::location);
      break;
    case Message::INVALID:
      break;
  }
}

template <typename F>
void visitService(ServiceType t, F&& f) {
  switch (t) {
    case ServiceType::PROXIMITYALERTTRIGGERD:
      f(&Service::proximityAlertTriggered);
      break;
    case ServiceType::MESSAGEAUTODELETETIMERCHANGED:
      f(&Service::messageAutoDeleteTimerChanged);
      break;
    case ServiceType::VOICECHATSTARTED:
      f(&Service::voiceChatStarted);
      break;
    case ServiceType::VOICECHATENDED:
      f(&Service::voiceChatEnded);
      break;
    case ServiceType::VOICECHATPARTICIPANTSINVITED:
      f(&Service::voiceChatParticipantsInvited);
      break;
    case ServiceType::INVALID:
      break;
  }
}

// Reads a record without touching the union, so a reader that throws leaves no member half-built.
template <typename T>
T readRecord(const json& j) {
  if constexpr (std::is_same_v<T, Game>) {
    Game g;
    from_json(j, g);
    return g;
  } else {
    return T(j);
  }
}

// Tried in this order: the first key present wins ("animation" before "document", "venue" before "location").
constexpr std::array<std::pair<const char*, MediaType>, 14> MEDIA_KEYS = {{
    {"animation", Message::ANIMATION},
    {"audio", Message::AUDIO},
    {"document", Message::DOCUMENT},
    {"photo", Message::PHOTO},
    {"sticker", Message::STICKER},
    {"video", Message::VIDEO},
    {"video_note", Message::VIDEONOTE},
    {"voice", Message::VOICE},
    {"contact", Message::CONTACT},
    {"dice", Message::DICE},
    {"game", Message::GAME},
    {"poll", Message::POLL},
    {"venue", Message::VENUE},
    {"location", Message::LOCATION},
}};

constexpr std::array<std::pair<const char*, ServiceType>, 5> SERVICE_KEYS = {{
    {"proximity_alert_triggered", ServiceType::PROXIMITYALERTTRIGGERD},
    {"message_auto_delete_timer_changed", ServiceType::MESSAGEAUTODELETETIMERCHANGED},
    {"voice_chat_started", ServiceType::VOICECHATSTARTED},
    {"voice_chat_ended", ServiceType::VOICECHATENDED},
    {"voice_chat_participants_invited", ServiceType::VOICECHATPARTICIPANTSINVITED},
}};

}  // namespace

// Delegating first: once Message(bool) has run, a throwing copy of a member still runs ~Message.
Message::Message(const Message& m) : Message(m.valid) { copyFrom(m); }

Message& Message::operator=(const Message& m) {
  if (this == &m) return *this;
  reset();
  copyFrom(m);
  valid = m.valid;
  return *this;
}

Message::~Message() { reset(); }

void Message::reset() {
  visitMedia(mediaType, [this](auto member) { std::destroy_at(&(media.*member)); });
  mediaType = INVALID;
  visitService(serviceType, [this](auto member) { std::destroy_at(&(service.*member)); });
  serviceType = ServiceType::INVALID;
  messageId = 0;
  date = 0;
  chat = Chat();
  from = User();
  text.clear();
  entities.clear();
  caption.clear();
  caption_entities.clear();
}

// Expects no live members; each type is set only after its member was constructed.
void Message::copyFrom(const Message& m) {
  messageId = m.messageId;
  date = m.date;
  chat = m.chat;
  from = m.from;
  text = m.text;
  entities = m.entities;
  caption = m.caption;
  caption_entities = m.caption_entities;
  visitMedia(m.mediaType, [&](auto member) { std::construct_at(&(media.*member), m.media.*member); });
  mediaType = m.mediaType;
  visitService(m.serviceType, [&](auto member) { std::construct_at(&(service.*member), m.service.*member); });
  serviceType = m.serviceType;
}

void from_json(const json& j, Message& m) {
  m.reset();
  m.messageId = getNumber<int64_t>(j, "message_id");
  m.date = getNumber<uint64_t>(j, "date");
  m.chat = j.at("chat").get<Chat>();
  if (j.contains("from")) m.from = j.at("from").get<User>();
  m.text = j.value("text", std::string());
  if (j.contains("entities")) readVector(m.entities, j.at("entities"));
  m.caption = j.value("caption", std::string());
  if (j.contains("caption_entities")) readVector(m.caption_entities, j.at("caption_entities"));

  // Plain loops over pairs: clang 14 cannot capture structured bindings in the lambdas.
  for (const auto& entry : MEDIA_KEYS) {
    if (!j.contains(entry.first)) continue;
    const json& value = j.at(entry.first);
    visitMedia(entry.second, [&](auto member) {
      using T = std::remove_reference_t<decltype(m.media.*member)>;
      std::construct_at(&(m.media.*member), readRecord<T>(value));
    });
    m.mediaType = entry.second;
    break;
  }

  for (const auto& entry : SERVICE_KEYS) {
    if (!j.contains(entry.first)) continue;
    const json& value = j.at(entry.first);
    visitService(entry.second, [&](auto member) {
      using T = std::remove_reference_t<decltype(m.service.*member)>;
      std::construct_at(&(m.service.*member), T(value));
    });
    m.serviceType = entry.second;
    break;
  }
}

const std::string& to_string(Message::MediaType mt) {
  static const std::array<std::string, 15> MEDIATYPENAMES = {
      "INVALID", "ANIMATION", "AUDIO", "DOCUMENT", "PHOTO", "STICKER", "VIDEO",   "VIDEONOTE",
      "VOICE",   "CONTACT",   "DICE",  "GAME",     "POLL",  "VENUE",   "LOCATION"};
  return MEDIATYPENAMES[mt];
}

}  // namespace TelegramAPI
