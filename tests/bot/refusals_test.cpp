// 200 refused answers once left no line anywhere: every kind of refusal is in the log at least once
// per interval, and every refusal is counted in some line.
#include "refusals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Log.h"

namespace {

using std::chrono::seconds;

// Appends the text of each line it is given to the test's own vector. It keeps only a reference,
// so that vector must outlive it.
class Lines : public Log::Output {
 public:
  explicit Lines(std::vector<std::string>& into) : Output(Log::WARN), kept(into) {}
  void write(const Log::Line& line) override { kept.emplace_back(line.text); }

 private:
  std::vector<std::string>& kept;
};

// Times are handed to RefusalLog as offsets from one start, so a minute's interval is tested
// without waiting.
TEST(RefusalLog, EachKindOnceThenCountedPerIntervalAndTheRestAtTheEnd) {
  struct Event {
    int at;  // seconds from the start
    int kind;
  };
  struct Row {
    const char* name;
    std::vector<Event> events;
    int flushAt;
    std::vector<std::string> lines;
  };
  const std::string tooOld = "the Bot API answered 400 \"Bad Request: query is too old\"";
  const std::string badResult = "the Bot API answered 400 \"Bad Request: RESULT_ID_INVALID\"";
  // In "past the interval" the refusal at 0 s is told at once and the one at 30 s only counted.
  // The one at 61 s brings the line "2 more in the last 61 s", itself included; the one at 62 s is
  // left for the flush at 70 s, 9 s after that line.
  const Row rows[] = {
      {"two kinds", {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 0}}, 10,
       {"inline answer refused: " + tooOld, "inline answer refused: " + badResult,
        "inline answers refused: 3 more in the last 10 s: " + tooOld}},
      {"past the interval",
       {{0, 0}, {30, 0}, {61, 0}, {62, 0}},
       70,
       {"inline answer refused: " + tooOld, "inline answers refused: 2 more in the last 61 s: " + tooOld,
        "inline answers refused: 1 more in the last 9 s: " + tooOld}},
      {"one alone", {{0, 1}}, 5, {"inline answer refused: " + badResult}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> lines;
    Log::addOutput(std::make_unique<Lines>(lines));
    RefusalLog log;
    const auto start = RefusalLog::Clock::now();
    for (const Event& e : row.events) {
      // Both kinds carry the same codes, so the description alone tells them apart.
      TelegramAPI::Failure failure{TelegramAPI::Failure::REFUSED, 400, 400,
                                   e.kind == 0 ? "Bad Request: query is too old" : "Bad Request: RESULT_ID_INVALID"};
      log.refused(failure, start + seconds(e.at));
    }
    log.flush(start + seconds(row.flushAt));
    log.flush(start + seconds(row.flushAt + 100));  // said once only
    EXPECT_EQ(lines, row.lines);
    // The output refers to this pass's vector, so logging is stopped before the vector goes out of
    // scope.
    Log::stop();
  }
}

// A service that makes up a new description for each refusal must not make a line of each.
TEST(RefusalLog, KindsPastTheLimitAreCountedTogether) {
  std::vector<std::string> lines;
  Log::addOutput(std::make_unique<Lines>(lines));
  RefusalLog log;
  const auto now = RefusalLog::Clock::now();
  // With 20 kinds over the limit, the first of them gets a line and the other 19 are left to be
  // counted.
  const size_t kinds = RefusalLog::KINDS + 20;
  for (size_t i = 0; i < kinds; ++i)
    log.refused({TelegramAPI::Failure::REFUSED, 400, 400, "Bad Request: number " + std::to_string(i)}, now);
  log.flush(now + seconds(1));
  Log::stop();
  // One line for each of the KINDS kinds, one for the first kind past them and one from the flush.
  ASSERT_EQ(lines.size(), RefusalLog::KINDS + 2);
  // Numbers start at 0, so the first refusal past the limit is number KINDS, and its line has that
  // index too.
  EXPECT_EQ(lines[RefusalLog::KINDS],
            "inline answer refused: of other kinds, the first: the Bot API answered 400 \"Bad Request: number " +
                std::to_string(RefusalLog::KINDS) + "\"");
  EXPECT_TRUE(lines.back().starts_with("inline answers refused: 19 more in the last 1 s: of other kinds")) << lines.back();
}

}  // namespace
