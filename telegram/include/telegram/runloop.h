// The loop a program runs its client in: polls, pauses after failures, and a stop that ends it
// promptly, whatever the service does, with the handled updates confirmed.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "failure.h"

namespace TelegramAPI {

class Manager;

// How long to wait after failed polls: from one second, doubling up to a minute; a rate limit's
// retry_after (taken between 1 s and an hour) wins. Back to no wait after the first good poll.
class Backoff {
 public:
  std::chrono::milliseconds failed(int64_t retryAfterSeconds);
  void succeeded();
  bool failing() const { return failures > 0; }
  int failureCount() const { return failures; }

 private:
  std::chrono::milliseconds next{1000};
  int failures = 0;
};

// How one poll of a run loop ended.
struct PollEnded {
  bool ok = false;     // an answer came and its batch was handled
  size_t updates = 0;  // how many updates the answer held
  Failure failure;     // why not; kind NONE when ok
  std::chrono::steady_clock::time_point started;  // when the poll went out
  std::chrono::milliseconds pause{0};             // the wait before the next poll
};

// Runs a Manager: getUpdates again and again, each batch handled as it comes, with a pause after a
// failed poll (Backoff) and a second's pause after an empty answer that came at once (a service
// that ignores the poll's timeout). A stop, from a signal or a handler, ends the poll in progress
// at once and the batch after the update in hand; answers still in flight get a second from the
// stop, the confirmation of the handled updates the rest of STOP_LIMIT:
//
//   TelegramAPI::RunLoop loop(manager);
//   loop.stopOnSignals();  // SIGINT and SIGTERM
//   loop.run();
//
// Without a poll observer, a failed poll is one WARN line ("polling failed, ...; next poll in N s"),
// not repeated while the same failure goes on. Everything runs on the thread that called run().
class RunLoop {
 public:
  using Clock = std::chrono::steady_clock;
  // From the moment a stop is seen to the return of run(), whatever the service does.
  static constexpr std::chrono::milliseconds STOP_LIMIT{1500};

  explicit RunLoop(Manager& manager);
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // False: no poll at all; the loop moves the calls and the watched descriptors on, and updates come
  // from elsewhere through Manager::handleUpdate (a webhook). True by default.
  void setPolling(bool poll);
  // `beat` runs at least every `every` while the loop turns: before each poll, while a poll, a call
  // or a pause waits, and between the updates of a batch (not inside a handler's own work). It must
  // return at once.
  void setHeartbeat(std::chrono::milliseconds every, std::function<void()> beat);
  // Told how each poll ended, instead of the default WARN line; it may call stop().
  void setPollObserver(std::function<void(const PollEnded&)> observer);
  // Runs once when the loop has ended, before what is in flight is finished and confirmed.
  void setStopObserver(std::function<void()> observer);
  // The loop also stops once `asked` returns true; it is asked at every turn and wait, and must
  // return at once (a flag a signal handler sets).
  void stopWhen(std::function<bool()> asked);
  // Waits on the caller's descriptor `fd` beside the service's connections; `ready` runs with the
  // poll(2) revents when it is ready for `events` (POLLIN, POLLOUT), on the loop's thread, never
  // inside another callback or inside a synchronous call. What it throws is logged at ERROR.
  void watch(int fd, short events, std::function<void(short revents)> ready);
  void unwatch(int fd);

  // Ends run() as described above. Safe from a signal handler and from any handler or completion.
  void stop() noexcept;
  // SIGINT and SIGTERM stop this loop while it exists; the earlier handlers come back with its end.
  void stopOnSignals();

  // Runs until a stop; then finishes what is in flight and confirms the handled updates. True when
  // nothing in flight had to be abandoned and the confirmation got through.
  bool run();

 private:
  class Hooks;
  void pollOnce();
  void report(const PollEnded& ended);
  void pauseFor(std::chrono::milliseconds pause);
  bool finish();

  Manager& manager;
  std::unique_ptr<Hooks> hooks;
  bool polling = true;
  Backoff backoff;
  std::function<void(const PollEnded&)> pollObserver;
  std::function<void()> stopObserver;
  std::string lastReported;  // the default report's last failure
  bool handlingSignals = false;
  struct sigaction previousInt {}, previousTerm {};
};

}  // namespace TelegramAPI
