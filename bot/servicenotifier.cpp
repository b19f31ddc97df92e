/*
 * Keeps running counts of answers, polls and deliveries and turns them into messages for the
 * service manager's notification socket. Events only change the counters and set statusChanged;
 * looping(), called on each turn of the loop, decides when a watchdog ping or a fresh status line
 * is due. ready() starts both timers, so it belongs before the first looping(). Each text goes
 * through notify(), which bounds its size. Intervals are measured on the steady clock, while the
 * times shown in the status are wall-clock ones.
 */
#include "servicenotifier.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Log.h"
#include "utf8.h"

namespace {

// Pinging more often than a long interval asks is harmless; the clock's sums stay in range.
constexpr std::chrono::microseconds MAX_WATCHDOG_EVERY = std::chrono::hours(1);

}  // namespace

ServiceNotifier::ServiceNotifier(std::unique_ptr<NotifySocket> s, std::optional<std::chrono::microseconds> every)
    : socket(std::move(s)), watchdogEvery(every) {}

std::optional<std::chrono::microseconds> ServiceNotifier::watchdogFromEnvironment() {
  const char* usec = std::getenv("WATCHDOG_USEC");
  if (!usec || !*usec) return std::nullopt;
  const char* pid = std::getenv("WATCHDOG_PID");
  // A process that merely inherited the variables must not ping. Text that is no number parses as
  // 0, which matches no process here, so it also leaves the watchdog off.
  if (pid && *pid && std::strtoll(pid, nullptr, 10) != getpid()) return std::nullopt;
  uint64_t interval = 0;
  const char* end = usec + std::strlen(usec);
  const auto [stop, error] = std::from_chars(usec, end, interval);
  // The whole text must be digits: "30s" stops early and "-5" does not parse as unsigned.
  if (error != std::errc() || stop != end || interval == 0 || interval == UINT64_MAX) {
    Log::warn << "WATCHDOG_USEC=" << Log::printable(usec, 40)
              << " is not a whole number of microseconds from 1 to 18446744073709551614; the watchdog is not fed";
    return std::nullopt;
  }
  // Halving comes before the conversion to signed microseconds, so even the largest value fits.
  // 30000000 gives 15 s, and an interval of 1 gives 1 rather than a zero period.
  return std::min<std::chrono::microseconds>(std::chrono::microseconds(std::max<uint64_t>(interval / 2, 1)),
                                             MAX_WATCHDOG_EVERY);
}

std::chrono::milliseconds ServiceNotifier::pingPeriod() const {
  constexpr std::chrono::milliseconds STATUS_TURN{1000};
  if (!watchdogEvery) return STATUS_TURN;
  // watchdogEvery is already half the interval, so half of it is the quarter. An interval of 100
  // ms gives 50 ms and then 25 ms; one of 30 s gives 7.5 s, cut to the one-second turn.
  const auto quarter = std::chrono::duration_cast<std::chrono::milliseconds>(*watchdogEvery / 2);
  return std::clamp(quarter, std::chrono::milliseconds(1), STATUS_TURN);
}

void ServiceNotifier::ready() {
  // Both timers start here, so the first ping waits a full watchdogEvery and the next status a
  // full STATUS_EVERY.
  lastStatus = lastWatchdog = Clock::now();
  notify("READY=1\nSTATUS=" + status());
}

void ServiceNotifier::answered(const TelegramAPI::Outcome& outcome) {
  if (outcome.ok)
    ++sent;
  else if (outcome.failure.kind == TelegramAPI::Failure::REFUSED)
    ++refused;
  else
    ++failed;
  statusChanged = true;
}

void ServiceNotifier::takesDeliveries() { webhook = true; }

void ServiceNotifier::delivered() {
  ++deliveries;
  lastDeliveryAt = std::time(nullptr);
  statusChanged = true;
}

void ServiceNotifier::requestRefused() {
  ++refusedRequests;
  statusChanged = true;
}

void ServiceNotifier::looping() {
  const auto now = Clock::now();
  if (watchdogEvery && now - lastWatchdog >= *watchdogEvery) {
    notify("WATCHDOG=1");
    lastWatchdog = now;
  }
  // A change that comes too early stays flagged for a later turn, so a burst goes out as one line:
  // changes 0.5 s and 2 s after the last status are both in the one sent at 3 s.
  if (statusChanged && now - lastStatus >= STATUS_EVERY) {
    notify("STATUS=" + status());
    lastStatus = now;
    statusChanged = false;
  }
}

void ServiceNotifier::pollSucceeded(size_t updates) {
  pollEnded(updates == 0 ? "no update" : std::to_string(updates) + (updates == 1 ? " update" : " updates"));
}

void ServiceNotifier::pollFailed(const std::string& why) {
  // The service's own description is part of it: a line break would add a field of its choice
  // (STOPPING=1, MAINPID=...) to the notification, and systemd takes no status that isn't UTF-8.
  pollEnded("failed, " + Log::printable(why, MAX_POLL_FAILURE));
}

void ServiceNotifier::stopping() { notify("STOPPING=1\nSTATUS=stopping; " + status()); }

void ServiceNotifier::notify(std::string message) const {
  if (message.size() > MAX_NOTIFICATION) {
    // Steps back to the first byte of the character that straddles the limit, so that it is
    // dropped whole. If a three-byte character starts at 4094, the cut moves from 4096 to 4094.
    size_t cut = MAX_NOTIFICATION;
    while (cut > 0 && utf8::isContinuation(message[cut])) --cut;
    message.resize(cut);
  }
  socket->send(message);
}

void ServiceNotifier::pollEnded(std::string what) {
  lastPoll = std::move(what);
  lastPollAt = std::time(nullptr);
  statusChanged = true;
}

std::string ServiceNotifier::status() const {
  std::string line = std::to_string(sent) + " answers sent, " + std::to_string(refused) + " refused, " +
                     std::to_string(failed) + " failed; ";
  const auto clock = [](std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char at[16];
    std::strftime(at, sizeof at, "%T", &local);
    return std::string(at);
  };
  // Polls don't happen in webhook mode, so the line ends here, for example "5 answers sent, 0
  // refused, 1 failed; 6 deliveries, the last 14:03:09; 2 requests refused".
  if (webhook) {
    line += std::to_string(deliveries) + (deliveries == 1 ? " delivery" : " deliveries");
    if (deliveries > 0) line += ", the last " + clock(lastDeliveryAt);
    return line + "; " + std::to_string(refusedRequests) + (refusedRequests == 1 ? " request" : " requests") +
           " refused";
  }
  if (lastPoll.empty()) return line + "first poll under way";
  return line + "last poll " + clock(lastPollAt) + ": " + lastPoll;
}
