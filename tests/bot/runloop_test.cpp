#include "runloop.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/client.h"

using testsupport::ManagerTest;

namespace {

class RunLoopTest : public ManagerTest {
 protected:
  volatile std::sig_atomic_t running = 1;
};

// A service whose address no longer answers (a self-hosted server in a recreated container) must
// not be polled at the old address for ever: the run ends with 75, so that the service manager
// starts the bot again and it resolves the host anew.
TEST_F(RunLoopTest, NoConnectionForTheLimitEndsTheRunWithStatus75) {
  api.stop();
  RunLoop loop(*manager, running, std::chrono::milliseconds(300));
  EXPECT_EQ(loop.run(), RunLoop::EXIT_TRY_AGAIN);
  const auto errors = log.lines("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("its address may have changed"), std::string::npos) << errors[0];
}

// Answers, even failing ones, prove a connection: a service that answers 500 for longer than the
// limit is waited for, not left.
TEST_F(RunLoopTest, AnswersThatFailDoNotCountAsNoConnection) {
  api.setRefusal("getUpdates", 500, "Internal Server Error: restart", 2);
  api.addFault("getUpdates", {200, R"({"ok":true,"result":[]})"});
  // The third poll answers, after the limit has passed twice over; stop then.
  RunLoop loop(*manager, running, std::chrono::milliseconds(300));
  std::thread stopper([this] {
    api.waitFor("getUpdates", 3, testsupport::WAIT);
    running = 0;
  });
  EXPECT_EQ(loop.run(), RunLoop::EXIT_STOPPED);
  stopper.join();
  EXPECT_TRUE(log.lines("ERROR").empty());
}

TEST(BackoffTest, DoublesFromOneSecondUpToAMinuteAndHonoursRetryAfter) {
  using std::chrono::milliseconds;
  Backoff backoff;
  std::vector<long> pauses;
  for (int i = 0; i < 9; ++i) pauses.push_back(backoff.failed(0).count());
  EXPECT_EQ(pauses, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  EXPECT_EQ(backoff.failed(7), milliseconds(7000));
  EXPECT_TRUE(backoff.failing());
  backoff.succeeded();
  EXPECT_FALSE(backoff.failing());
  EXPECT_EQ(backoff.failed(0), milliseconds(1000));
}

}  // namespace
