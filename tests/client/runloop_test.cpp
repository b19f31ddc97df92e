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
using testsupport::MessagesTest;
using testsupport::WAIT;

namespace {

class RunLoopTest : public MessagesTest {
 protected:
  // A loop that also stops once `stopAt` has passed, so that a fault makes a test fail, not hang.
  std::unique_ptr<RunLoop> loopFor(std::chrono::milliseconds safety = WAIT) {
    auto loop = std::make_unique<RunLoop>(*manager);
    loop->stopWhen([this, until = std::chrono::steady_clock::now() + safety] {
      return stopAsked.load() || std::chrono::steady_clock::now() > until;
    });
    return loop;
  }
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

// The loop of docs/library.md once polled a failing service 27 600 times in 2 s. A failed poll is followed by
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

// A service that ignores the poll's timeout answers an empty poll at once: a second's pause follows, or
// it is polled as fast as it answers. A batch that came at once is no such answer: the next poll goes
// out at once, or a busy bot falls a second behind with each batch.
TEST_F(RunLoopTest, PausesASecondAfterAnEmptyAnswerAtOnceAndNotAfterABatch) {
  const std::string empty = testupdates::batch(json::array());
  struct Row {
    const char* name;
    std::function<void()> answer;
    std::chrono::milliseconds pause;
  } rows[] = {
      {"an empty answer at once", [&] { api.addFault("getUpdates", {200, empty}); }, std::chrono::milliseconds(1000)},
      {"a batch at once", [&] { api.queueUpdate(testupdates::message(1, "now")); }, std::chrono::milliseconds(0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.answer();
    auto loop = loopFor();
    std::optional<TelegramAPI::PollEnded> ended;
    loop->setPollObserver([&](const TelegramAPI::PollEnded& e) {
      ended = e;
      loop->stop();
    });
    loop->run();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->ok) << ended->failure.describe();
    EXPECT_EQ(ended->pause, row.pause);
  }
}

// A stop a handler asks for ends the batch after the update in hand: only that one is confirmed, and the
// rest are the next run's.
TEST_F(RunLoopTest, AStopInsideABatchLeavesTheRestToTheNextRun) {
  for (int64_t id = 1; id <= 3; ++id) api.queueUpdate(testupdates::message(id, std::to_string(id)));
  const struct Run {
    size_t stopAfter;  // updates handled in all when the handler stops the loop
    std::vector<std::string> handled;
    int64_t confirmed;
  } runs[] = {{1, {"1"}, 2}, {3, {"1", "2", "3"}, 4}};
  for (const Run& run : runs) {
    auto loop = loopFor();
    manager->setMessageHandler([&](Manager*, TelegramAPI::Message& m) {
      handled.push_back(m.text);
      if (handled.size() == run.stopAfter) loop->stop();
      return true;
    });
    EXPECT_TRUE(loop->run());
    EXPECT_EQ(handled, run.handled);
    EXPECT_EQ(api.confirmedOffset(), run.confirmed);
  }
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

// The program of docs/library.md ends on SIGINT or SIGTERM; the handlers it had before come back with the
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
    // Watched again, a descriptor is the latest callback's alone.
    loop->watch(pipe.fds[0], POLLIN, [&](short) {
      ADD_FAILURE() << "the callback watched first ran";
      loop->stop();
    });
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

// What a handler sends just before a stop gets a second from it: a synchronous call the service never
// answers is then abandoned, once in the log as a failure; a call answered within the second, and an
// answer sent in the background, arrive and the run ends well.
TEST_F(RunLoopTest, AtTheStopAHandlersCallsGetASecond) {
  struct Row {
    const char* name;
    bool background;
    bool answered;  // in 300 ms; else held past the run
    Failure::Kind kind;
  } rows[] = {
      {"a call never answered", false, false, Failure::INTERRUPTED},
      {"a call answered in 300 ms", false, true, Failure::NONE},
      {"an answer in the background, answered in 300 ms", true, true, Failure::NONE},
  };
  int64_t id = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    api.clearRequests();
    log.clear();
    stopAsked = false;
    std::optional<Failure::Kind> kind;
    manager->setMessageHandler([&](Manager* m, TelegramAPI::Message&) {
      if (row.background)
        m->sendMessageAsync(1001, "reply", nullptr, [&](const TelegramAPI::Outcome& o) { kind = o.failure.kind; });
      else
        kind = m->sendMessage(1001, "reply", nullptr) ? Failure::NONE : m->lastFailure().kind;
      return true;
    });
    if (row.answered)
      api.setDelay(std::chrono::milliseconds(300), "sendMessage");
    else
      api.holdAnswers("sendMessage");
    api.queueUpdate(testupdates::message(++id, "hi"));
    auto loop = loopFor();
    // The waits look at the stop at once, as a signal or the watchdog's heartbeat makes them do.
    loop->setHeartbeat(std::chrono::milliseconds(10), [] {});
    std::thread stopper([&] {
      if (api.waitForReceived("sendMessage", 1, WAIT)) stopAsked = true;
    });
    EXPECT_TRUE(loop->run());
    stopper.join();
    api.releaseAnswers("sendMessage");
    api.clearFaults();
    ASSERT_TRUE(kind);
    EXPECT_EQ(*kind, row.kind);
    const std::vector<std::string> abandoned{
        "Telegram API request failed: sendMessage abandoned at the stop after 1000 ms"};
    EXPECT_EQ(log.lines("WARN "), row.answered ? std::vector<std::string>{} : abandoned);
    EXPECT_EQ(api.confirmedOffset(), id + 1);
  }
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
