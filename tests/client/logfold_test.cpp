// The rule that keeps a repeated line from filling the log, given the times it is asked at.
#include <gtest/gtest.h>

#include "logfold.h"

using TelegramAPI::LogFold;

namespace {

const LogFold::Clock::time_point START{};

// Told, then counted within the minute, then told again with the count once the minute is over;
// each kind on its own clock.
TEST(LogFoldTest, AKindIsToldOncePerMinuteWithTheCountOfWhatWasNot) {
  struct Step {
    const char* kind;
    std::chrono::seconds at;
    bool tell;
    uint64_t before;
  };
  const Step steps[] = {
      {"a", std::chrono::seconds(0), true, 0},  {"a", std::chrono::seconds(1), false, 0},
      {"b", std::chrono::seconds(2), true, 0},  {"a", std::chrono::seconds(59), false, 0},
      {"a", std::chrono::seconds(60), true, 2}, {"a", std::chrono::seconds(61), false, 0},
      {"b", std::chrono::seconds(70), true, 0}, {"a", std::chrono::seconds(200), true, 1},
  };
  LogFold fold;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.kind) + " at " + std::to_string(step.at.count()));
    std::string kind = step.kind;
    const LogFold::Verdict verdict = fold.count(kind, START + step.at);
    EXPECT_EQ(verdict.tell, step.tell);
    EXPECT_EQ(verdict.before, step.before);
    EXPECT_EQ(kind, step.kind);
  }
}

// What was counted and not told yet is handed out once, with the latest line of its kind.
TEST(LogFoldTest, TheUntoldCountsAreTakenOnceWithTheLatestLine) {
  LogFold fold;
  for (const char* line : {"first", "second", "third"}) {
    std::string kind = "a";
    fold.count(kind, START, line);
  }
  std::string kind = "b";
  fold.count(kind, START, "only");
  const auto untold = fold.takeUntold();
  ASSERT_EQ(untold.size(), 1u);
  EXPECT_EQ(untold[0].kind, "a");
  EXPECT_EQ(untold[0].line, "third");
  EXPECT_EQ(untold[0].count, 2u);
  EXPECT_TRUE(fold.takeUntold().empty());
  kind = "a";
  EXPECT_FALSE(fold.count(kind, START + std::chrono::seconds(1)).tell);  // still within its minute
}

// A service can make up any number of kinds: past the bound, new ones share one, counted as one.
TEST(LogFoldTest, KindsPastTheBoundAreOne) {
  LogFold fold;
  for (size_t i = 0; i < LogFold::MAX_KINDS; ++i) {
    std::string kind = "kind " + std::to_string(i);
    ASSERT_TRUE(fold.count(kind, START).tell);
  }
  std::string kind = "one more";
  EXPECT_TRUE(fold.count(kind, START).tell);
  EXPECT_EQ(kind, LogFold::OTHER_KIND);
  kind = "and another";
  EXPECT_FALSE(fold.count(kind, START).tell);
  EXPECT_EQ(kind, LogFold::OTHER_KIND);
  kind = "kind 0";  // a kind already kept stays itself
  EXPECT_FALSE(fold.count(kind, START).tell);
  EXPECT_EQ(kind, "kind 0");
}

}  // namespace
