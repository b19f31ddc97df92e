/*
 * Builds the JSON of reply markup. The free functions make single buttons, addButton gathers them
 * into rows in j, and the conversion operators wrap those rows under the key that the keyboard's
 * kind needs. The result can be passed as the markup of a message.
 */
#include "telegram/markup.h"

#include "telegram/exception.h"

namespace TelegramAPI {

namespace {
constexpr size_t MAX_CALLBACK_DATA = 64;
}

// A row past the end appends one new row, whatever its number: on an empty keyboard row 5 becomes
// row 0, and using 5 again starts row 1. Fill rows in ascending order without gaps.
void KB::addButton(const json& button, uint8_t row) {
  const size_t index = row;
  if (index < j.size())
    j[index].push_back(button);
  else
    j.push_back(json::array({button}));
}

InlineKeyboard::operator json() const { return json{{"inline_keyboard", j}}; }

// The longer suffix takes 3 bytes, so the prefix may have at most 61; with 62 the data is 65 bytes
// and createCallback throws.
InlineKeyboard InlineKeyboard::makeYesNo(const std::string& yes, const std::string& no,
                                         const std::string& callbackprefix) {
  InlineKeyboard kb;
  kb.addButton(InlineButton::createCallback(yes, callbackprefix + "yes"), 0);
  kb.addButton(InlineButton::createCallback(no, callbackprefix + "no"), 0);
  return kb;
}

ReplyKeyboard::operator json() const {
  return json{
      {"keyboard", j}, {"resize_keyboard", resize_keyboard}, {"one_time_keyboard", onetime}, {"selective", selective}};
}

json ReplyKeyboard::remove(bool selective) { return json{{"remove_keyboard", true}, {"selective", selective}}; }

namespace InlineButton {

json createURL(const std::string& text, const std::string& url) { return json{{"text", text}, {"url", url}}; }

json createCallback(const std::string& text, const std::string& callback) {
  // Bytes, not characters: the Bot API limits the UTF-8 encoding.
  if (callback.size() > MAX_CALLBACK_DATA) throw Exception("Callbackdata to long (max 64)");
  return json{{"text", text}, {"callback_data", callback}};
}

json createSwitchInlineQuery(const std::string& text, const std::string& chat) {
  return json{{"text", text}, {"switch_inline_query", chat}};
}

}  // namespace InlineButton

namespace Button {

json create(const std::string& text) { return json{{"text", text}}; }
json createContact(const std::string& text) { return json{{"text", text}, {"request_contact", true}}; }
json createLocation(const std::string& text) { return json{{"text", text}, {"request_location", true}}; }

}  // namespace Button

namespace ForceReply {
json create(bool selective) { return json{{"force_reply", true}, {"selective", selective}}; }
}  // namespace ForceReply

}  // namespace TelegramAPI
