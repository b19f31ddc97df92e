// Reply markup builders: keyboard layouts, button objects and the callback data limit.

#include "telegram/markup.h"

#include <gtest/gtest.h>

#include <string>

#include "telegram/exception.h"

namespace {

using namespace TelegramAPI;

// Builds keyboards and buttons and compares the JSON they turn into with literal objects.
// Keyboards are filled through addButton with a row index and then converted to json, while the
// button factories return their JSON directly. The three buttons here are shared, constant and
// told apart by their text, so an expected layout can be written with the same values. The
// callback data limit is tested on the button factory and again through makeYesNo, which adds a
// suffix to the caller's prefix.
const json b1 = Button::create("1"), b2 = Button::create("2"), b3 = Button::create("3");

// Adds the buttons in list order, which matters because a row index is resolved against the rows
// that exist at that moment. With no rows yet, {b1, 5} opens row 0, and a following {b2, 5} opens
// row 1.
InlineKeyboard withButtons(std::initializer_list<std::pair<json, uint8_t>> buttons) {
  InlineKeyboard kb;
  for (const auto& [button, row] : buttons) kb.addButton(button, row);
  return kb;
}

// A row index past the end must start exactly one new row, never fill the gap with empty rows.
TEST(Keyboard, Layouts) {
  // Pairs a finished keyboard with the rows it must have. In the 255 case, the largest uint8_t, b1
  // opens row 0 and b2 then joins it, giving one row of two.
  struct Row {
    const char* name;
    InlineKeyboard kb;
    json rows;
  } rows[] = {
      {"empty", InlineKeyboard(), json::array()},
      {"two rows", withButtons({{b1, 0}, {b2, 0}, {b3, 1}}), json::array({json::array({b1, b2}), json::array({b3})})},
      {"past the end", withButtons({{b1, 5}, {b2, 5}}), json::array({json::array({b1}), json::array({b2})})},
      {"back to an earlier row", withButtons({{b1, 0}, {b2, 1}, {b3, 0}}),
       json::array({json::array({b1, b3}), json::array({b2})})},
      {"row 255", withButtons({{b1, 255}, {b2, 0}}), json::array({json::array({b1, b2})})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The whole object is compared, so an extra key beside inline_keyboard would fail too.
    EXPECT_EQ(json(r.kb), json({{"inline_keyboard", r.rows}}));
  }
}

TEST(Keyboard, ReplyKeyboardAlwaysHasFourKeys) {
  ReplyKeyboard kb;
  // The three flags are written even when false, and an empty keyboard is still an array.
  EXPECT_EQ(json(kb), json::parse(R"({"keyboard": [], "resize_keyboard": false, "one_time_keyboard": false,
                                       "selective": false})"));
  kb.addButton(Button::createContact("phone"), 0);
  EXPECT_EQ(json(kb)["keyboard"], json::parse(R"([[{"text": "phone", "request_contact": true}]])"));
}

TEST(Keyboard, CopiesAreIndependent) {
  InlineKeyboard a = withButtons({{b1, 0}});
  InlineKeyboard b = a;
  b.addButton(b2, 0);
  EXPECT_EQ(json(a)["inline_keyboard"], json::array({json::array({b1})}));
  const json& asMarkup = b;  // converts where the client expects a JSON markup
  // Two buttons here against one in a show that the copy has its own rows.
  EXPECT_EQ(asMarkup["inline_keyboard"][0].size(), 2u);
}

// Equality covers the complete object, so a missing or additional key fails. Empty texts and
// queries must stay as keys with an empty string instead of being left out.
TEST(Buttons, ExactObjects) {
  struct Row {
    const char* name;
    json built;
    json expected;
  } rows[] = {
      {"url", InlineButton::createURL("t", "https://a.b"), json::parse(R"({"text": "t", "url": "https://a.b"})")},
      {"callback", InlineButton::createCallback("t", "d"), json::parse(R"({"text": "t", "callback_data": "d"})")},
      {"switch inline, empty query", InlineButton::createSwitchInlineQuery("Open in Chat", ""),
       json::parse(R"({"text": "Open in Chat", "switch_inline_query": ""})")},
      {"plain", Button::create(""), json::parse(R"({"text": ""})")},
      {"location", Button::createLocation("here"), json::parse(R"({"text": "here", "request_location": true})")},
      {"force reply", ForceReply::create(false), json::parse(R"({"force_reply": true, "selective": false})")},
      {"remove keyboard", ReplyKeyboard::remove(true), json::parse(R"({"remove_keyboard": true, "selective": true})")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.built, r.expected);
  }
}

// The limit counts bytes: 33 two-byte characters are too long although they are 33 characters.
TEST(Buttons, CallbackDataLimit) {
  std::string twoByte;
  // This is one UTF-8 character of two bytes; 33 of them make 66 bytes, which is over the limit of
  // 64.
  for (int i = 0; i < 33; ++i) twoByte += "\xC3\xA9";
  struct Row {
    const char* name;
    std::string data;
    bool accepted;
  } rows[] = {{"64 bytes", std::string(64, 'a'), true},
              {"65 bytes", std::string(65, 'a'), false},
              {"33 two-byte characters", twoByte, false},
              {"empty", "", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.accepted) {
      EXPECT_EQ(InlineButton::createCallback("t", r.data)["callback_data"], r.data);
      continue;
    }
    // A plain try block is used instead of EXPECT_THROW because the exception's text and whatCall
    // are checked as well; ADD_FAILURE reports the case where nothing is thrown.
    try {
      InlineButton::createCallback("t", r.data);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Callbackdata to long (max 64)");
      EXPECT_STREQ(e.whatCall(), "");
    }
  }
}

TEST(Keyboard, MakeYesNo) {
  // Both buttons share one row, and their data is the prefix plus "yes" or "no", whatever the
  // labels say.
  EXPECT_EQ(json(InlineKeyboard::makeYesNo("Yes", "No", "q1_")),
            json::parse(R"({"inline_keyboard": [[{"text": "Yes", "callback_data": "q1_yes"},
                                                 {"text": "No", "callback_data": "q1_no"}]]})"));
  // The longer suffix sets the limit: 61 + 3 for "yes" is 64 bytes and passes, 62 + 3 is 65 and
  // throws, although "no" would still fit with 64.
  EXPECT_NO_THROW(InlineKeyboard::makeYesNo("Y", "N", std::string(61, 'p')));
  EXPECT_THROW(InlineKeyboard::makeYesNo("Y", "N", std::string(62, 'p')), Exception);
}

}  // namespace
