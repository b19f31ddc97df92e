/*
 * Models one message as a plain value: common fields beside two variants, one for an attachment
 * and one for a service event. A variant holds a single alternative at a time, so a message has at
 * most one of each. The kind is never stored separately; it is read back from the variant's index.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "chat.h"
#include "files.h"
#include "game.h"
#include "json.h"
#include "messageobjects.h"
#include "user.h"

namespace TelegramAPI {

struct Message {
  enum MediaType : int32_t {
    INVALID = 0,
    ANIMATION = 1,
    AUDIO = 2,
    DOCUMENT = 3,
    PHOTO = 4,
    STICKER = 5,
    VIDEO = 6,
    VIDEONOTE = 7,
    VOICE = 8,
    CONTACT = 9,
    DICE = 10,
    GAME = 11,
    POLL = 12,
    VENUE = 13,
    LOCATION = 14
  };

  // Scoped: its INVALID would clash with MediaType's in the scope of Message.
  enum class ServiceType : int32_t {
    INVALID = 0,
    PROXIMITYALERTTRIGGERD = 1,
    MESSAGEAUTODELETETIMERCHANGED = 2,
    VOICECHATSTARTED = 3,
    VOICECHATENDED = 4,
    VOICECHATPARTICIPANTSINVITED = 5
  };

  // The alternatives stand in the order of the enumerators: index() is the MediaType.
  using Media = std::variant<std::monostate, Animation, Audio, Document, Photo, Sticker, Video, VideoNote, Voice,
                             Contact, Dice, Game, Poll, Venue, Location>;
  // index() is the ServiceType.
  using Service = std::variant<std::monostate, ProximityAlertTriggered, MessageAutoDeleteTimerChanged, VoiceChatStarted,
                               VoiceChatEnded, VoiceChatParticipantsInvited>;

  int64_t messageId = 0;
  uint64_t date = 0;
  Chat chat;
  User from;
  std::string text;
  std::vector<MessageEntity> entities;
  std::string caption;
  std::vector<MessageEntity> caption_entities;
  Media media;
  Service service;
  // True in a default-constructed message too, so it only sets a message apart from the no-message
  // value and does not show that any field was filled.
  bool valid = true;

  Message() = default;
  // Message(false) is the no-message value.
  explicit Message(bool v) : valid(v) {}

  explicit operator bool() const { return valid; }

  // With nothing attached, std::monostate at index 0 gives INVALID; a held Photo is at index 4,
  // which is PHOTO. Inserting an alternative without renumbering the enumerators would shift every
  // later kind.
  MediaType mediaType() const { return static_cast<MediaType>(media.index()); }
  ServiceType serviceType() const { return static_cast<ServiceType>(service.index()); }
};

void from_json(const json& j, Message& m);
const std::string& to_string(Message::MediaType mt);

}  // namespace TelegramAPI
