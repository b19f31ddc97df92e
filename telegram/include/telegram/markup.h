#pragma once

#include <cstdint>
#include <string>

#include "json.h"

namespace TelegramAPI {

// Rows of buttons; a derived keyboard turns them into its Bot API markup object.
// Keyboards are values: the destructor is not virtual because none is deleted through a KB pointer.
class KB {
 public:
  // Appends to row `row` if it exists, else starts a new last row (never leaves empty rows in between).
  void addButton(const json& button, uint8_t row);

  virtual operator json() const = 0;

 protected:
  KB() : j(json::array()) {}

  json j;
};

class InlineKeyboard : public KB {
 public:
  operator json() const override;

  // One row: yes then no, with callback data callbackprefix + "yes" / "no".
  static InlineKeyboard makeYesNo(const std::string& yes, const std::string& no, const std::string& callbackprefix);
};

class ReplyKeyboard : public KB {
 public:
  operator json() const override;

  static json remove(bool selective);

 private:
  bool resize_keyboard = false;
  bool onetime = false;
  bool selective = false;
};

namespace InlineButton {
json createURL(const std::string& text, const std::string& url);
// Throws TelegramAPI::Exception when callback is longer than the Bot API's 64 bytes.
json createCallback(const std::string& text, const std::string& callback);
json createSwitchInlineQuery(const std::string& text, const std::string& chat);
}  // namespace InlineButton

namespace Button {
json create(const std::string& text);
json createContact(const std::string& text);
json createLocation(const std::string& text);
}  // namespace Button

namespace ForceReply {
json create(bool selective);
}  // namespace ForceReply

}  // namespace TelegramAPI
