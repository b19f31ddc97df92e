#pragma once

#include <cstdint>
#include <string>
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

  // The message decides which member is live (mediaType) and constructs and destroys it.
  union Media {
    Media() {}
    ~Media() {}

    Animation animation;
    Audio audio;
    Document document;
    Photo photo;
    Sticker sticker;
    Video video;
    VideoNote videoNote;
    Voice voice;
    Contact contact;
    Dice dice;
    Game game;
    Poll poll;
    Venue venue;
    Location location;
  };

  // Live member selected by serviceType.
  union Service {
    Service() {}
    ~Service() {}

    ProximityAlertTriggered proximityAlertTriggered;
    MessageAutoDeleteTimerChanged messageAutoDeleteTimerChanged;
    VoiceChatStarted voiceChatStarted;
    VoiceChatEnded voiceChatEnded;
    VoiceChatParticipantsInvited voiceChatParticipantsInvited;
  };

  int64_t messageId = 0;
  uint64_t date = 0;
  Chat chat;
  User from;
  std::string text;
  std::vector<MessageEntity> entities;
  std::string caption;
  std::vector<MessageEntity> caption_entities;
  MediaType mediaType = INVALID;
  Media media;
  ServiceType serviceType = ServiceType::INVALID;
  Service service;
  bool valid = true;

  Message() = default;
  // Message(false) is the no-message value.
  explicit Message(bool v) : valid(v) {}
  Message(const Message& m);
  Message& operator=(const Message& m);
  ~Message();

  explicit operator bool() const { return valid; }

 private:
  friend void from_json(const json& j, Message& m);

  // Destroys the live union members and returns every field but valid to its default.
  void reset();
  void copyFrom(const Message& m);
};

void from_json(const json& j, Message& m);
const std::string& to_string(Message::MediaType mt);

}  // namespace TelegramAPI
