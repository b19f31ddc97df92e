#include "telegram/runloop.h"

#include <poll.h>

#include <algorithm>
#include <vector>

#include "Log.h"
#include "calls.h"
#include "telegram/manager.h"

namespace TelegramAPI {

namespace {

constexpr std::chrono::milliseconds MAX_PAUSE{60000};
constexpr std::chrono::milliseconds EMPTY_AT_ONCE{1000};
constexpr std::chrono::milliseconds ANSWERS_AT_STOP{1000};

// The loop that takes SIGINT and SIGTERM; a signal handler reaches nothing else.
std::atomic<RunLoop*> signalled{nullptr};
static_assert(std::atomic<RunLoop*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void onSignal(int) {
  if (RunLoop* loop = signalled.load()) loop->stop();
}

}  // namespace

std::chrono::milliseconds Backoff::failed(int64_t retryAfterSeconds) {
  ++failures;
  if (retryAfterSeconds > 0) return std::chrono::seconds(std::clamp<int64_t>(retryAfterSeconds, 1, 3600));
  const auto pause = next;
  next = std::min(next * 2, MAX_PAUSE);
  return pause;
}

void Backoff::succeeded() {
  failures = 0;
  next = std::chrono::milliseconds(1000);
}

// What the waits of the client honour while this loop is in charge.
class RunLoop::Hooks : public WaitHooks {
 public:
  std::optional<Clock::time_point> stopSeen() override {
    if (!seen && (requested.load() || (asked && asked()))) seen = Clock::now();
    return seen;
  }

  Clock::time_point beat() override {
    if (!heartbeat) return Clock::time_point::max();
    const auto now = Clock::now();
    if (now >= nextBeat) {
      heartbeat();
      nextBeat = now + every;
    }
    return nextBeat;
  }

  std::vector<pollfd>& descriptors() override { return fds; }

  // A callback may watch or unwatch, and a call it makes waits again: it works on a copy, and a
  // wait inside a callback hands nothing out.
  void dispatchReady() override {
    if (dispatching) return;
    std::vector<pollfd> ready;
    for (const pollfd& fd : fds)
      if (fd.revents) ready.push_back(fd);
    dispatching = true;
    for (const pollfd& fd : ready) {
      const auto at = std::find_if(fds.begin(), fds.end(), [&](const pollfd& f) { return f.fd == fd.fd; });
      if (at == fds.end()) continue;
      const auto callback = callbacks[static_cast<size_t>(at - fds.begin())];
      try {
        callback(fd.revents);
      } catch (const std::exception& e) {
        Log::error << "Exception while handling descriptor " << fd.fd << ": " << e.what();
      } catch (...) {
        Log::error << "uncatchable Error occoured, while handling descriptor " << fd.fd;
      }
    }
    dispatching = false;
  }

  std::atomic<bool> requested{false};
  std::function<bool()> asked;
  std::optional<Clock::time_point> seen;
  std::function<void()> heartbeat;
  std::chrono::milliseconds every{1000};
  Clock::time_point nextBeat{};
  std::vector<pollfd> fds;
  std::vector<std::function<void(short)>> callbacks;  // one for each of fds
  bool dispatching = false;
};

RunLoop::RunLoop(Manager& manager) : manager(manager), hooks(std::make_unique<Hooks>()) {
  if (manager.calls) manager.calls->setHooks(hooks.get());
}

RunLoop::~RunLoop() {
  if (manager.calls) manager.calls->setHooks(nullptr);
  if (handlingSignals) {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    RunLoop* self = this;
    signalled.compare_exchange_strong(self, nullptr);
  }
}

void RunLoop::setPolling(bool poll) { polling = poll; }

void RunLoop::setHeartbeat(std::chrono::milliseconds every, std::function<void()> beat) {
  hooks->every = std::max(every, std::chrono::milliseconds(1));
  hooks->heartbeat = std::move(beat);
  hooks->nextBeat = {};
}

void RunLoop::setPollObserver(std::function<void(const PollEnded&)> observer) { pollObserver = std::move(observer); }

void RunLoop::setStopObserver(std::function<void()> observer) { stopObserver = std::move(observer); }

void RunLoop::stopWhen(std::function<bool()> asked) { hooks->asked = std::move(asked); }

void RunLoop::watch(int fd, short events, std::function<void(short)> ready) {
  unwatch(fd);
  hooks->fds.push_back({fd, events, 0});
  hooks->callbacks.push_back(std::move(ready));
}

void RunLoop::unwatch(int fd) {
  for (size_t i = hooks->fds.size(); i-- > 0;)
    if (hooks->fds[i].fd == fd) {
      hooks->fds.erase(hooks->fds.begin() + static_cast<std::ptrdiff_t>(i));
      hooks->callbacks.erase(hooks->callbacks.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void RunLoop::stop() noexcept { hooks->requested.store(true); }

// Without SA_RESTART, so that nothing a signal interrupts waits on; poll(2) returns at once anyway.
void RunLoop::stopOnSignals() {
  if (handlingSignals) return;
  signalled.store(this);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previousInt);
  sigaction(SIGTERM, &action, &previousTerm);
  handlingSignals = true;
}

bool RunLoop::run() {
  while (!hooks->stopSeen()) {
    hooks->beat();
    if (polling)
      pollOnce();
    else
      manager.calls->waitFor([] { return false; }, Clock::time_point::max(), Calls::AtStop::GIVE_UP);
  }
  if (stopObserver) stopObserver();
  return finish();
}

void RunLoop::pollOnce() {
  PollEnded ended;
  ended.started = Clock::now();
  try {
    ended.ok = manager.getUpdates();
    ended.updates = manager.lastPollSize();
    ended.failure = manager.lastFailure();
  } catch (const std::exception& e) {
    ended.failure = Failure{};
    ended.failure.kind = Failure::TRANSPORT;
    ended.failure.transport = Failure::Transport::OTHER;
    ended.failure.description = std::string("the poll failed: ") + e.what();
  }
  if (!ended.ok && ended.failure.kind == Failure::INTERRUPTED) return;  // the stop
  if (ended.ok) {
    backoff.succeeded();
    // The service holds an empty poll for its timeout; one that answers at once ignores it, and
    // would be polled as fast as it answers.
    if (ended.updates == 0 && Clock::now() - ended.started < EMPTY_AT_ONCE) ended.pause = EMPTY_AT_ONCE;
  } else {
    ended.pause = backoff.failed(ended.failure.retryAfter);
  }
  report(ended);
  pauseFor(ended.pause);
}

void RunLoop::report(const PollEnded& ended) {
  if (pollObserver) return pollObserver(ended);
  if (ended.ok) {
    lastReported.clear();
    return;
  }
  // The same failure again during an outage is not news; a different one is.
  const std::string what = ended.failure.describe();
  if (what == lastReported) return;
  lastReported = what;
  Log::warn << "polling failed, " << what << "; next poll in "
            << std::chrono::duration_cast<std::chrono::seconds>(ended.pause).count() << " s";
}

// Answers in flight move on during the pause.
void RunLoop::pauseFor(std::chrono::milliseconds pause) {
  if (pause <= std::chrono::milliseconds(0)) return;
  manager.calls->waitFor([] { return false; }, Clock::now() + pause, Calls::AtStop::GIVE_UP);
}

// Answers still in flight get a second from the stop, then count as handled all the same; the
// confirmation gets the rest of STOP_LIMIT. Without it the last batch would be fetched and handled
// again after a restart.
bool RunLoop::finish() {
  const auto stopped = hooks->stopSeen().value_or(Clock::now());
  const auto left = [](Clock::time_point until) {
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()));
  };
  const bool finished = manager.finishTransfers(left(stopped + ANSWERS_AT_STOP));
  bool confirmed = false;
  try {
    confirmed = manager.confirmUpdates(left(stopped + STOP_LIMIT));
  } catch (const std::exception& e) {
    Log::error << "confirming the handled updates failed: " << e.what();
  }
  return finished && confirmed;
}

}  // namespace TelegramAPI
