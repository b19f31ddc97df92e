#include "servicenotifier.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

ServiceNotifier::ServiceNotifier(std::unique_ptr<NotifySocket> s, std::optional<std::chrono::microseconds> every)
    : socket(std::move(s)), watchdogEvery(every) {}

std::optional<std::chrono::microseconds> ServiceNotifier::watchdogFromEnvironment() {
  const char* usec = std::getenv("WATCHDOG_USEC");
  if (!usec || !*usec) return std::nullopt;
  const char* pid = std::getenv("WATCHDOG_PID");
  if (pid && *pid && std::strtoll(pid, nullptr, 10) != getpid()) return std::nullopt;
  char* end = nullptr;
  const unsigned long long interval = std::strtoull(usec, &end, 10);
  if (*end != '\0' || interval < 2) return std::nullopt;
  return std::chrono::microseconds(interval / 2);
}

void ServiceNotifier::ready() {
  lastStatus = lastWatchdog = Clock::now();
  socket->send("READY=1\nSTATUS=" + status());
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

void ServiceNotifier::looping() {
  const auto now = Clock::now();
  if (watchdogEvery && now - lastWatchdog >= *watchdogEvery) {
    socket->send("WATCHDOG=1");
    lastWatchdog = now;
  }
  if (statusChanged && now - lastStatus >= STATUS_EVERY) {
    socket->send("STATUS=" + status());
    lastStatus = now;
    statusChanged = false;
  }
}

void ServiceNotifier::pollSucceeded(size_t updates) {
  pollEnded(updates == 0 ? "no update" : std::to_string(updates) + (updates == 1 ? " update" : " updates"));
}

void ServiceNotifier::pollFailed(const std::string& why) {
  // The service's own description is part of it: a line break would add a field of its choice
  // (STOPPING=1, MAINPID=...) to the notification.
  std::string oneLine = why;
  for (char& c : oneLine)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  pollEnded("failed, " + oneLine);
}

void ServiceNotifier::stopping() { socket->send("STOPPING=1\nSTATUS=stopping; " + status()); }

void ServiceNotifier::pollEnded(std::string what) {
  lastPoll = std::move(what);
  lastPollAt = std::time(nullptr);
  statusChanged = true;
}

std::string ServiceNotifier::status() const {
  std::string line = std::to_string(sent) + " answers sent, " + std::to_string(refused) + " refused, " +
                     std::to_string(failed) + " failed; ";
  if (lastPoll.empty()) return line + "first poll under way";
  std::tm local{};
  localtime_r(&lastPollAt, &local);
  char at[16];
  std::strftime(at, sizeof at, "%T", &local);
  return line + "last poll " + at + ": " + lastPoll;
}
