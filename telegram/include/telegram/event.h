#pragma once

#include <cstdint>

namespace TelegramAPI {

struct Chat;
struct Message;

// Events refer to records they do not own; they live only while they are fired.
class Event {
 public:
  using Id_t = uint32_t;

  explicit Event(const Chat& chat) : chat(chat) {}
  virtual Id_t ID() const = 0;
  virtual ~Event() = default;

  const Chat& chat;
};

class MessageEvent : public Event {
 public:
  explicit MessageEvent(const Message& msg);

  const Message& msg;
};

class MessagePinnedEvent : public MessageEvent {
 public:
  static constexpr Id_t id = 1;

  explicit MessagePinnedEvent(const Message& m) : MessageEvent(m) {}
  Id_t ID() const override { return id; }
};

}  // namespace TelegramAPI
