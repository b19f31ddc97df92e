// Box, the optional record held apart: absent or present as a std::optional is, copied whole.
#include <gtest/gtest.h>

#include <optional>

#include "telegram/botapi/types.h"

namespace botapitest {
namespace {

using namespace TelegramAPI::botapi;

// Catches a copy that shares the value (a shallow pointer copy) or drops it, a move that leaves two
// owners, and a reset or assignment that keeps the old value.
TEST(BotApiBox, IsAnOptionalValueCopiedWhole) {
  Message m;
  EXPECT_FALSE(m.from);
  EXPECT_THROW((void)m.from.value(), std::bad_optional_access);
  m.from = User{.id = 5, .is_bot = false, .first_name = "Ann"};
  ASSERT_TRUE(m.from.has_value());
  EXPECT_EQ(m.from->id, 5);

  Message copy = m;
  copy.from->first_name = "Bo";
  EXPECT_EQ(m.from->first_name, "Ann");
  EXPECT_EQ(copy.from->first_name, "Bo");
  copy = m;
  EXPECT_EQ(copy.from->first_name, "Ann");

  Message moved = std::move(copy);
  EXPECT_EQ(moved.from->id, 5);
  EXPECT_FALSE(copy.from);  // NOLINT(bugprone-use-after-move): a moved-from box is empty

  moved.from.reset();
  EXPECT_FALSE(moved.from);
  Message empty = moved;
  EXPECT_FALSE(empty.from);
  m.from = std::nullopt;
  EXPECT_FALSE(m.from);
  EXPECT_EQ(m.from.emplace().id, 0);
}

// Catches a box read that keeps a value for null or for a later absent field, and a required field in
// a box (of a type that contains itself) that starts out empty.
TEST(BotApiBox, ReadsNullAsAbsentAndARequiredBoxHoldsAValue) {
  Message m = json::parse(R"({"message_id": 1, "date": 2, "chat": {"id": 1, "type": "private"},
      "from": {"id": 7, "is_bot": false, "first_name": "A"}})").get<Message>();
  ASSERT_TRUE(m.from);
  EXPECT_EQ(m.from->id, 7);
  read(json(nullptr), m.from);
  EXPECT_FALSE(m.from);

  RichTextBold bold;
  EXPECT_TRUE(bold.text.has_value());
}

}  // namespace
}  // namespace botapitest
