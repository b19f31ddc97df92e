// How long a call may take: the Manager's deadline for ordinary calls, the caller's own for one call,
// and for a file's upload or download a limit on stalling instead of a total deadline. The figures
// are scaled down from the defaults so that the mechanism shows in a second or two.
#include <chrono>
#include <future>
#include <optional>

#include "common/client.h"
#include "telegram/typedcalls.h"

namespace {

using namespace TelegramAPI;
using namespace std::chrono_literals;
namespace b = TelegramAPI::botapi;

// Far below the ordinary figures, so that a slow answer outlasts the ordinary deadline.
constexpr CallDeadlines SHORT{.call = 200ms, .stalled = 1s};

class DeadlineTest : public testsupport::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    manager = std::make_unique<Manager>(api.token(), api.baseUrl(), "", Manager::DEFAULT_CONCURRENCY, "", SHORT);
    api.clearRequests();
  }

  // A photo of `bytes` bytes kept by the service, and the path its download takes.
  std::string keptFile(size_t bytes) {
    const auto sent =
        manager->call(b::SendPhoto{.chat_id = 42, .photo = b::InputFile::bytes("p.jpg", std::string(bytes, 'x'))});
    EXPECT_TRUE(sent && sent.result.photo) << sent.failure.describe();
    if (!sent || !sent.result.photo) return "";
    const auto file = manager->call(b::GetFile{.file_id = sent.result.photo->back().file_id});
    EXPECT_TRUE(file && file.result.file_path) << file.failure.describe();
    return file ? file.result.file_path.value_or("") : "";
  }

  // Drives an asynchronous call until its completion has run.
  template <typename Started>
  Failure completed(Started start) {
    std::optional<Failure> ended;
    start([&](const Failure& failure) { ended = failure; });
    EXPECT_TRUE(manager->finishTransfers(testsupport::WAIT));
    return ended.value_or(Failure{});
  }
};

// A deadline that is not honoured in one of the four ways to call shows as a call that outlives it
// (the first row: the Manager's alone would let it pass) or one cut at the Manager's (the second).
TEST_F(DeadlineTest, ACallsOwnDeadlineBoundsItInEveryWayToCall) {
  using Call = std::function<Failure(Deadline)>;
  const struct Style {
    const char* name;
    Call call;
  } styles[] = {
      {"raw", [&](Deadline d) { return manager->call("getMe", "", d).failure; }},
      {"raw async",
       [&](Deadline d) {
         return completed([&](auto done) {
           manager->requestAsync(
               "getMe", "", [=](const Outcome& o) { done(o.failure); }, d);
         });
       }},
      {"typed", [&](Deadline d) { return manager->call(b::GetMe{}, d).failure; }},
      {"typed async",
       [&](Deadline d) {
         return completed([&](auto done) {
           manager->call(
               b::GetMe{}, [=](const b::Answer<b::User>& a) { done(a.failure); }, d);
         });
       }},
  };
  const struct Row {
    Deadline deadline;
    std::chrono::milliseconds held;
    Failure::Transport ended;
  } rows[] = {
      {50ms, 100ms, Failure::Transport::TIMED_OUT},
      {5s, 400ms, Failure::Transport::NONE},
      {std::nullopt, 400ms, Failure::Transport::TIMED_OUT},  // the Manager's deadline
  };
  for (const Style& style : styles) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(style.name) + ", held " + std::to_string(row.held.count()) + " ms");
      api.setDelay(row.held, "getMe");
      const Failure failure = style.call(row.deadline);
      EXPECT_EQ(failure.transport, row.ended) << failure.describe();
      EXPECT_EQ(failure.kind, row.ended == Failure::Transport::NONE ? Failure::NONE : Failure::TRANSPORT);
    }
  }
}

// A file's transfer is bounded by its progress, not by the ordinary deadline: a slow download and an
// upload answered late both pass, unless the caller gave a deadline of its own.
TEST_F(DeadlineTest, FilesMoveForAsLongAsTheirBytesDo) {
  const std::string path = keptFile(100'000);
  ASSERT_FALSE(path.empty());
  const b::SendPhoto upload{.chat_id = 42, .photo = b::InputFile::bytes("late.jpg", "bytes")};
  const struct Row {
    const char* name;
    std::function<Failure()> transfer;
    Failure::Transport ended;
  } rows[] = {
      {"download at 100 kB/s",
       [&] {
         api.setAnswerRate(100'000);
         const auto got = manager->download(path, 1 << 20);
         EXPECT_EQ(got ? got->size() : 0, 100'000u);
         return manager->lastFailure();
       },
       Failure::Transport::NONE},
      {"asynchronous download at 100 kB/s",
       [&] {
         api.setAnswerRate(100'000);
         return completed([&](auto done) {
           manager->downloadAsync(path, 1 << 20, [=](std::optional<std::string>& got, const Failure& failure) {
             EXPECT_EQ(got ? got->size() : 0, 100'000u);
             done(failure);
           });
         });
       },
       Failure::Transport::NONE},
      {"upload answered after 600 ms",
       [&] {
         api.setDelay(600ms, "sendPhoto");
         return manager->call(upload).failure;
       },
       Failure::Transport::NONE},
      {"asynchronous upload answered after 600 ms",
       [&] {
         api.setDelay(600ms, "sendPhoto");
         return completed(
             [&](auto done) { manager->call(upload, [=](const b::Answer<b::Message>& a) { done(a.failure); }); });
       },
       Failure::Transport::NONE},
      {"upload answered after its own deadline",
       [&] {
         api.setDelay(600ms, "sendPhoto");
         return manager->call(upload, 100ms).failure;
       },
       Failure::Transport::TIMED_OUT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Failure failure = row.transfer();
    EXPECT_EQ(failure.transport, row.ended) << failure.describe();
    api.clearFaults();
  }
}

// A download whose body stops coming fails by the limit on stalling, which libcurl sees within a few
// seconds of its own averaging. Past a bound only a hang crosses, the emulator's stop ends it: the
// Manager is left to the download's thread until then.
TEST_F(DeadlineTest, AStalledDownloadFailsByTheLimitOnStalling) {
  const std::string path = keptFile(1000);
  ASSERT_FALSE(path.empty());
  api.setAnswerRate(0);
  auto downloaded = std::async(std::launch::async, [&] { return manager->download(path, 1 << 20); });
  if (downloaded.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the stalled download still waits";
    api.stop();
  }
  EXPECT_FALSE(downloaded.get());
  EXPECT_EQ(manager->lastFailure().transport, Failure::Transport::TIMED_OUT) << manager->lastFailure().describe();
}

// The token's check in the constructor is a call like the others: a hung service fails it at the
// caller's deadline. Deadlines libcurl would read as none are refused.
TEST_F(DeadlineTest, TheConstructorsCheckHasTheCallersDeadline) {
  api.holdAnswers("getMe");
  try {
    Manager hung(api.token(), api.baseUrl(), "", Manager::DEFAULT_CONCURRENCY, "", SHORT);
    ADD_FAILURE() << "a hung getMe passed";
  } catch (const TokenTestFailed& e) {
    EXPECT_EQ(e.failure().transport, Failure::Transport::TIMED_OUT) << e.failure().describe();
  }
  api.releaseAnswers("getMe");
  for (const CallDeadlines unbounded : {CallDeadlines{.call = 0ms}, CallDeadlines{.stalled = 0s}})
    EXPECT_THROW(Manager(api.token(), api.baseUrl(), "", Manager::DEFAULT_CONCURRENCY, "", unbounded), Exception);
}

}  // namespace
