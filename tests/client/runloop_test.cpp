// The library's run loop: pauses, the stop, the heartbeat, the caller's descriptors, and running
// without a poll.
// Through the one header a program includes.
#include "telegram/telegram.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "common/client.h"
#include "common/updates.h"

using TelegramAPI::Failure;
using TelegramAPI::json;
using TelegramAPI::Manager;
using TelegramAPI::RunLoop;
using testsupport::ManagerTest;
using testsupport::WAIT;

namespace {

class RunLoopTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    manager->setMessageHandler([this](Manager*, TelegramAPI::Message& m) {
      handled.push_back(m.text);
      return true;
    });
  }
  // A loop that also stops once `stopAt` has passed, so that a fault makes a test fail, not hang.
  std::unique_ptr<RunLoop> loopFor(std::chrono::milliseconds safety = WAIT) {
    auto loop = std::make_unique<RunLoop>(*manager);
    loop->stopWhen([this, until = std::chrono::steady_clock::now() + safety] {
      return stopAsked.load() || std::chrono::steady_clock::now() > until;
    });
    return loop;
  }
  std::vector<std::string> handled;
  std::atomic<bool> stopAsked{false};
};

TEST(BackoffTest, DoublesFromOneSecondUpToAMinuteAndHonoursRetryAfter) {
  using std::chrono::milliseconds;
  TelegramAPI::Backoff backoff;
  std::vector<long> pauses;
  for (int i = 0; i < 9; ++i) pauses.push_back(backoff.failed(0).count());
  EXPECT_EQ(pauses, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  EXPECT_EQ(backoff.failed(7), milliseconds(7000));
  EXPECT_EQ(backoff.failed(100000), milliseconds(3600000));
  EXPECT_TRUE(backoff.failing());
  backoff.succeeded();
  EXPECT_FALSE(backoff.failing());
  EXPECT_EQ(backoff.failed(0), milliseconds(1000));
}

// The README's loop once polled a failing service 27 600 times in 2 s. A failed poll is followed by
// its pause and told once while the same failure goes on; a stop during the long poll that follows
// ends the run and confirms what was handled.
TEST_F(RunLoopTest, PausesAfterAFailureSaysSoOnceAndConfirmsAtTheStop) {
  api.setTooManyRequests("getUpdates", 1, 2);
  api.queueUpdate(testupdates::message(1, "after the outage"));
  auto loop = loopFor();
  std::thread stopper([&] {
    if (api.waitFor("getUpdates", 3, WAIT) && api.waitForPoll(WAIT)) stopAsked = true;
  });
  EXPECT_TRUE(loop->run());
  stopper.join();
  const auto polls = api.requests("getUpdates");
  ASSERT_GE(polls.size(), 4u);
  for (size_t i = 1; i < 3; ++i) EXPECT_GE(polls[i].arrived - polls[i - 1].answered, std::chrono::seconds(1)) << i;
  EXPECT_EQ(log.lines("WARN "), std::vector<std::string>{"polling failed, the Bot API answered 429 \"Too Many "
                                                         "Requests: retry after 1\"; next poll in 1 s"});
  EXPECT_EQ(handled, std::vector<std::string>{"after the outage"});
  EXPECT_EQ(api.confirmedOffset(), 2);
}

// The watchdog may want a ping more often than a second; the heartbeat keeps the caller's period
// while a poll waits. Fails if it beats only when the loop wakes for its own sake (once a second).
TEST_F(RunLoopTest, TheHeartbeatKeepsItsPeriodWhileAPollWaits) {
  api.queueUpdate(testupdates::message(1, "late"));
  api.setDelay(std::chrono::milliseconds(1500), "getUpdates");
  auto loop = loopFor();
  int beats = 0;
  loop->setHeartbeat(std::chrono::milliseconds(50), [&] { ++beats; });
  loop->setPollObserver([&](const TelegramAPI::PollEnded&) {
    api.clearFaults();  // the confirmation need not wait
    loop->stop();
  });
  loop->run();
  EXPECT_GE(beats, 10) << "in one poll held for 1.5 s";
  EXPECT_EQ(handled, std::vector<std::string>{"late"});
}

// The README's program ends on SIGINT or SIGTERM; the handlers it had before come back with the
// loop's end, so that a later signal does what it did.
TEST_F(RunLoopTest, SignalsStopTheLoopThatTookThem) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    struct sigaction before {};
    sigaction(signal, nullptr, &before);
    {
      auto loop = loopFor();
      loop->stopOnSignals();
      loop->setHeartbeat(std::chrono::milliseconds(10), [&] {
        if (api.waitForPoll(std::chrono::milliseconds(0))) std::raise(signal);
      });
      EXPECT_TRUE(loop->run());
      EXPECT_FALSE(stopAsked);
    }
    struct sigaction after {};
    sigaction(signal, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

struct Pipe {
  Pipe() {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
  }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void put(char c) const { EXPECT_EQ(::write(fds[1], &c, 1), 1); }
  int fds[2];
};

// A second source of updates (a webhook's socket) is waited on beside the service's connections:
// the loop wakes for it during the long poll, or with no poll at all, and the update it brings is
// routed like a polled one.
TEST_F(RunLoopTest, ACallersDescriptorIsServedBesideTheConnectionsWithOrWithoutThePoll) {
  for (const bool polling : {true, false}) {
    SCOPED_TRACE(polling ? "polling" : "no poll");
    api.clearRequests();
    handled.clear();
    Pipe pipe;
    auto loop = loopFor();
    loop->setPolling(polling);
    size_t inFlight = 9;
    loop->watch(pipe.fds[0], POLLIN, [&](short revents) {
      EXPECT_TRUE(revents & POLLIN);
      inFlight = manager->transfersInFlight();  // the poll, when there is one
      char c = 0;
      while (::read(pipe.fds[0], &c, 1) == 1) {
        if (c == 's') loop->stop();
        manager->handleUpdate(testupdates::message(100, std::string("handed in ") + c));
      }
    });
    std::thread feeder([&] {
      if (!polling || api.waitForPoll(WAIT)) pipe.put('1');
      if (!polling || api.waitForPoll(WAIT)) pipe.put('s');
    });
    loop->run();
    feeder.join();
    EXPECT_EQ(handled, (std::vector<std::string>{"handed in 1", "handed in s"}));
    EXPECT_EQ(inFlight, polling ? 1u : 0u);
  }
}

// A handler's synchronous call that the service never answers must not hold a stop for its whole
// deadline: once the stop is seen it gets a second, then is abandoned, once in the log as a failure.
TEST_F(RunLoopTest, AStopAbandonsAHandlersCallThatIsNotAnsweredAfterASecond) {
  std::optional<Failure> failure;
  manager->setMessageHandler([&](Manager* m, TelegramAPI::Message&) {
    if (!m->sendMessage(1001, "reply", nullptr)) failure = m->lastFailure();
    return true;
  });
  api.holdAnswers("sendMessage");
  api.queueUpdate(testupdates::message(1, "hi"));
  auto loop = loopFor();
  std::thread stopper([&] {
    if (api.waitForReceived("sendMessage", 1, WAIT)) stopAsked = true;
  });
  EXPECT_TRUE(loop->run());
  stopper.join();
  api.releaseAnswers("sendMessage");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, Failure::INTERRUPTED) << failure->describe();
  EXPECT_EQ(log.lines("WARN "),
            std::vector<std::string>{"Telegram API request failed: sendMessage abandoned at the stop after 1000 ms"});
  EXPECT_EQ(api.confirmedOffset(), 2);
}

// A rate limit holds what is sent in the background (the poll too), not a call that is waited for:
// that is sent at once, or the loop would wait out the hold, up to an hour. The call is made from
// the loop, which waits on the caller's descriptor while the poll is held; if it waited for the
// hold, the loop's safety stop would abandon it.
TEST_F(RunLoopTest, ASynchronousCallIsSentDuringARateLimitsHold) {
  api.setTooManyRequests("sendMessage", 3600);
  std::optional<TelegramAPI::Outcome> limited;
  manager->sendMessageAsync(1001, "in the background", nullptr, [&](const TelegramAPI::Outcome& o) { limited = o; });
  ASSERT_TRUE(manager->finishTransfers(WAIT));
  ASSERT_TRUE(limited);
  ASSERT_EQ(limited->failure.retryAfter, 3600);

  Pipe pipe;
  pipe.put('x');
  auto loop = loopFor();
  std::optional<bool> sent;
  loop->watch(pipe.fds[0], POLLIN, [&](short) {
    char c;
    while (::read(pipe.fds[0], &c, 1) == 1) {
    }
    sent = static_cast<bool>(manager->sendMessage(1001, "waited for", nullptr));
    loop->stop();
  });
  loop->run();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(*sent) << manager->lastFailure().describe();
  EXPECT_EQ(api.count("sendMessage"), 2u);
}

}  // namespace
