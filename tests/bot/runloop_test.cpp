#include "runloop.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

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

// An outage may begin with no connection and go on with error answers: the answers prove that the
// address still holds the service, so the limit's clock starts again, and the run is not ended.
TEST_F(RunLoopTest, AnAnswerAfterNoConnectionRestartsTheLimit) {
  const int port = api.port();
  api.stop();
  emulator::Options again;
  again.port = port;
  emulator::BotApi back(again);
  // The first poll finds no one there; before the next one the service is back, with a rate limit.
  struct Returns : RunObserver {
    explicit Returns(emulator::BotApi& api) : api(api) {}
    void looping() override {}
    void pollSucceeded(size_t) override {}
    void pollFailed(const std::string&) override {
      if (std::exchange(first, false)) {
        api.start();
        api.setTooManyRequests("getUpdates", 1);
      }
    }
    void stopping() override {}
    emulator::BotApi& api;
    bool first = true;
  } returns(back);
  // The limit ends after the first pause (1 s) and before the second one does (2 s after the first
  // poll): with its clock not started again by the answer, the run would end there.
  RunLoop loop(*manager, running, std::chrono::milliseconds(1500));
  loop.setObserver(&returns);
  std::thread stopper([&] {
    back.waitForPoll(testsupport::WAIT);  // the third
    running = 0;
  });
  EXPECT_EQ(loop.run(), RunLoop::EXIT_STOPPED);
  stopper.join();
  const auto polls = back.requests("getUpdates");
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls[0].status, 429);
  EXPECT_TRUE(log.lines("ERROR").empty());
}

// Nothing was handled before a stop during the first poll: there is nothing to confirm, and a
// confirming poll would only cost the stop its time.
TEST_F(RunLoopTest, AStopDuringTheFirstPollSendsNoConfirmation) {
  RunLoop loop(*manager, running);
  std::thread stopper([this] {
    api.waitForPoll(testsupport::WAIT);
    running = 0;
  });
  EXPECT_EQ(loop.run(), RunLoop::EXIT_STOPPED);
  stopper.join();
  for (const auto& poll : api.requests("getUpdates")) EXPECT_NE(poll.query.at("timeout"), "0");
}

// A service that ignores the poll's timeout answers an empty poll at once; the bot polled it
// 700 to 2100 times a second. Fails if an empty answer that came at once is not followed by a
// second's pause.
TEST_F(RunLoopTest, AnEmptyAnswerThatCameAtOnceIsFollowedByASecondsPause) {
  api.addFault("getUpdates", {200, R"({"ok":true,"result":[]})", "application/json", -1});
  RunLoop loop(*manager, running);
  std::thread stopper([this] {
    api.waitFor("getUpdates", 3, testsupport::WAIT);
    running = 0;
  });
  EXPECT_EQ(loop.run(), RunLoop::EXIT_STOPPED);
  stopper.join();
  const auto polls = api.requests("getUpdates");
  ASSERT_GE(polls.size(), 3u);
  for (size_t i = 1; i < 3; ++i) EXPECT_GE(polls[i].arrived - polls[i - 1].arrived, std::chrono::seconds(1)) << i;
  EXPECT_TRUE(log.lines("WARN ").empty());
}

// A quiet service holds the poll that works for its whole timeout: the outage ended when that poll
// went out, not when its answer came.
TEST_F(RunLoopTest, AnOutageEndsWhenThePollThatWorkedWentOut) {
  api.setRefusal("getUpdates", 500, "Internal Server Error: restart", 1);
  api.queueUpdate({{"update_id", 1}, {"other", 1}});
  RunLoop loop(*manager, running);
  std::thread stopper([this] {
    // The refusal is answered; the next poll comes a second later and is held.
    if (api.waitFor("getUpdates", 1, testsupport::WAIT)) {
      api.holdAnswers("getUpdates");
      if (api.waitForReceived("getUpdates", 2, testsupport::WAIT))
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the service holding the poll
      api.releaseAnswers("getUpdates");
      api.waitForPoll(testsupport::WAIT);  // the one after the update
    }
    running = 0;
  });
  EXPECT_EQ(loop.run(), RunLoop::EXIT_STOPPED);
  stopper.join();
  const auto warnings = log.lines("WARN ");
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "polling works again after 1 s (1 failed poll)"),
            warnings.end())
      << testing::PrintToString(warnings);
}

// An outage is told when it begins and again only when the failure changes; its end is a WARN
// line, so that log.txt, which holds the beginning, shows the end too, with how long it lasted.
TEST_F(RunLoopTest, AnOutageIsOneLinePerFailureAndOneWhenItEnds) {
  api.setRefusal("getUpdates", 500, "Internal Server Error: restart", 1);
  api.addFault("getUpdates", {502, "<html>Bad Gateway</html>", "text/html"});
  api.queueUpdate({{"update_id", 1}, {"other", 1}});
  RunLoop loop(*manager, running);
  std::thread stopper([this] {
    api.waitForPoll(testsupport::WAIT);  // the one after the update
    running = 0;
  });
  EXPECT_EQ(loop.run(), RunLoop::EXIT_STOPPED);
  stopper.join();
  EXPECT_EQ(log.lines("WARN "), (std::vector<std::string>{
                                    "polling failed, the Bot API answered 500 \"Internal Server Error: restart\"; "
                                    "next poll in 1 s",
                                    "unhandled update: 1 other",
                                    "polling works again after 3 s (2 failed polls)",
                                }));
  // An answer that is not the Bot API's is an ERROR.
  EXPECT_EQ(log.lines("ERROR"),
            std::vector<std::string>{
                "polling failed, HTTP 502, not a Bot API answer (JSON parse error 101 at byte 1); next poll in 2 s"});
}

// Another program polling with the same token ends each of our polls with 409: said once, at ERROR,
// however long it goes on.
TEST_F(RunLoopTest, ASecondPollerIsOneErrorLine) {
  const std::string conflict =
      "Conflict: terminated by other getUpdates request; make sure that only one bot instance is running";
  api.setRefusal("getUpdates", 409, conflict, 2);
  api.queueUpdate({{"update_id", 1}, {"other", 1}});
  RunLoop loop(*manager, running);
  std::thread stopper([this] {
    api.waitFor("getUpdates", 3, testsupport::WAIT);
    running = 0;
  });
  EXPECT_EQ(loop.run(), RunLoop::EXIT_STOPPED);
  stopper.join();
  EXPECT_EQ(log.lines("ERROR"),
            std::vector<std::string>{"polling failed, the Bot API answered 409 \"" + conflict + "\"; next poll in 1 s"});
}

// The service manager's watchdog may want its ping more often than a second: the observer hears the
// loop turn at the period it asked for while a poll waits.
TEST_F(RunLoopTest, TheObserverHearsTheLoopAtItsOwnPeriod) {
  struct Counting : RunObserver {
    void looping() override { ++turns; }
    void pollSucceeded(size_t) override { stop = 0; }
    void pollFailed(const std::string&) override {}
    void stopping() override {}
    int turns = 0;
    volatile std::sig_atomic_t stop = 1;
  } counting;
  api.queueUpdate({{"update_id", 1}, {"other", 1}});
  api.setDelay(std::chrono::milliseconds(1500), "getUpdates");
  RunLoop loop(*manager, counting.stop);
  loop.setObserver(&counting, std::chrono::milliseconds(50));
  EXPECT_EQ(loop.run(), RunLoop::EXIT_STOPPED);
  EXPECT_GE(counting.turns, 10) << "in one poll held for 1.5 s";
}

}  // namespace
