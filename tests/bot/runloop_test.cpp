#include "runloop.h"

#include <gtest/gtest.h>

#include <thread>

#include "../client/support.h"

using testsupport::EmulatorTest;

namespace {

class RunLoopTest : public EmulatorTest {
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

}  // namespace
