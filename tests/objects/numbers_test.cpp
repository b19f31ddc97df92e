#include <gtest/gtest.h>

#include "telegram/messageobjects.h"
#include "telegram/user.h"

using TelegramAPI::json;

namespace {

// Numbers from outside are converted as a cast converts them. An integer wraps into the field's type,
// which is defined and what the readers' 32-bit fields rely on; a float the field can't hold would
// make the cast undefined, so it is the out-of-range error instead. Fails if integers are
// range-checked too (the wrapping rows throw) or floats are cast unchecked (no error; the sanitizer
// build also reports the cast).
TEST(Numbers, IntegersWrapAndFloatsThatDoNotFitAreOutOfRange) {
  EXPECT_EQ(TelegramAPI::getNumber<uint32_t>(json(-1)), 4294967295u);
  EXPECT_EQ(TelegramAPI::getNumber<uint64_t>(json(-1)), UINT64_MAX);
  EXPECT_EQ(TelegramAPI::getNumber<int32_t>(json(4294967295u)), -1);
  EXPECT_EQ(TelegramAPI::getNumber<uint16_t>(json(65536 + 7)), 7u);
  EXPECT_EQ(TelegramAPI::getNumber<uint32_t>(json(4294967295u)), 4294967295u);
  EXPECT_EQ(TelegramAPI::getNumber<int32_t>(json(-5)), -5);

  EXPECT_THROW(TelegramAPI::getNumber<uint64_t>(json(1e300)), json::out_of_range);
  EXPECT_THROW(TelegramAPI::getNumber<uint32_t>(json(-1.0)), json::out_of_range);
  EXPECT_THROW(TelegramAPI::getNumber<int32_t>(json(3e9)), json::out_of_range);
  EXPECT_THROW(TelegramAPI::getNumber<int64_t>(json(9.3e18)), json::out_of_range);
  EXPECT_THROW(TelegramAPI::getNumber<float>(json(1e39)), json::out_of_range);
  EXPECT_EQ(TelegramAPI::getNumber<uint32_t>(json(-0.5)), 0u);
  EXPECT_EQ(TelegramAPI::getNumber<int32_t>(json(-3.9)), -3);
  EXPECT_FLOAT_EQ(TelegramAPI::getNumber<float>(json(1.5)), 1.5f);

  EXPECT_THROW(TelegramAPI::getNumber<int32_t>(json("5")), json::type_error);
  EXPECT_THROW(TelegramAPI::getNumber<int32_t>(json()), json::type_error);
}

TEST(Numbers, ReadersRefuseOversizedFloats) {
  EXPECT_THROW(json::parse(R"({"id":1.11e113,"is_bot":false,"first_name":"x"})").get<TelegramAPI::User>(),
               json::out_of_range);
  EXPECT_THROW(json::parse(R"({"longitude":1e300,"latitude":0})").get<TelegramAPI::Location>(), json::out_of_range);
  EXPECT_THROW(json::parse(R"({"longitude":1,"latitude":0,"heading":1e20})").get<TelegramAPI::Location>(),
               json::out_of_range);
  std::vector<uint32_t> ids;
  EXPECT_THROW(TelegramAPI::readVector(ids, json::parse("[1, 1e12]")), json::out_of_range);
}

}  // namespace
