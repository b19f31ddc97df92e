// The offset and the limit each poll asks with, across answers cut at the size limit.
#include "common/client.h"
#include "common/updates.h"

using TelegramAPI::Manager;
using testsupport::MessagesTest;
using testupdates::message;

namespace {

class LongPollTest : public MessagesTest {};

// An answer cut at 16 MiB in update 3 makes the polls ask for one update at a time; once a whole answer
// has brought update 3, whole batches again. Fails if one at a time is kept for good: a bot that once
// got a huge answer would poll one update per request from then on.
TEST_F(LongPollTest, OneAtATimeEndsWithTheUpdateTheCutAnswerWasCutIn) {
  std::string cut =
      R"({"ok":true,"result":[)" + message(1, "1").dump() + "," + message(2, "2").dump() + R"(,{"update_id":3,"x":")";
  cut.append(17 << 20, 'a');
  api.addFault("getUpdates", {200, cut + R"("}]})"});
  api.queueUpdate(message(3, "3"));
  api.queueUpdate(message(4, "4"));
  for (int polls = 0; polls < 3; ++polls) ASSERT_TRUE(manager->getUpdates()) << "poll " << polls;

  const auto polls = api.requests("getUpdates");
  ASSERT_EQ(polls.size(), 3u);
  const std::pair<const char*, const char*> asked[] = {{"1", ""}, {"3", "1"}, {"4", ""}};
  for (size_t i = 0; i < std::size(asked); ++i) {
    SCOPED_TRACE("poll " + std::to_string(i));
    auto query = polls[i].query;
    EXPECT_EQ(query["offset"], asked[i].first);
    EXPECT_EQ(query["limit"], asked[i].second);
  }
  EXPECT_EQ(handled, (std::vector<std::string>{"1", "2", "3", "4"}));
}

}  // namespace
