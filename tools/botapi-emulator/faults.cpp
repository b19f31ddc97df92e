// Faults a test asks for: canned answers (before the token check, as a proxy in front of the service
// would answer), answers held until released or for a delay, bodies sent slowly or not at all,
// connections closed after an answer, and requests read but never answered.
#include "impl.h"

namespace emulator {

using detail::Answer;
using detail::lower;

// The first entry in adding order that fits wins, so an earlier one for any method ("") is used up
// before a later one naming this method.
std::optional<Answer> BotApi::Impl::takeCanned(const std::string& method) {
  std::lock_guard lock(mu);
  std::string m = lower(method);
  for (auto it = canned.begin(); it != canned.end(); ++it) {
    if (!it->method.empty() && it->method != m) continue;
    // Copied before the entry may be erased. With times 2 the first call leaves 1 and the second
    // reaches 0 and removes the entry; a negative times is never counted down and stays until
    // clearFaults.
    Answer a{it->fault.status, it->fault.body, it->fault.contentType, it->fault.headers};
    if (it->fault.times > 0 && --it->fault.times == 0) canned.erase(it);
    return a;
  }
  return std::nullopt;
}

bool BotApi::Impl::takeDrop(const std::string& method) {
  std::lock_guard lock(mu);
  // Calls of other methods return here uncounted, so with n = 3 it is the 3rd, 6th and 9th
  // matching call that is dropped.
  if (dropEvery <= 0 || (!dropMethod.empty() && dropMethod != lower(method))) return false;
  return ++dropCalls % static_cast<uint64_t>(dropEvery) == 0;
}

// Both waits give up mu while they sleep, so other requests go on and state read before the call
// may have changed after it. `method` must be lower case already, as the names it is compared with
// are.
void BotApi::Impl::holdAnswer(std::unique_lock<std::mutex>& lock, const std::string& method) {
  if (holds.count("") || holds.count(method)) {
    // Each held answer has its own mark, so that a hold renewed right after a release keeps none of them.
    auto me = held.insert(held.end(), Held{method});
    // List iterators survive the insertions and removals of other waiting answers, so `me` stays
    // valid through the wait.
    heldCv.wait(lock, [&] { return stopping || me->released; });
    held.erase(me);
  }
  // Runs after any hold, so the two times add up. The predicate keeps a notification about updates
  // from cutting the delay short.
  if (delay.count() > 0 && (delayed.empty() || delayed == method))
    updatesCv.wait_for(lock, delay, [&] { return stopping; });
}

// A rate of 0 is a value too, a body that never goes out; only nullopt means an ordinary answer.
std::optional<size_t> BotApi::Impl::rateFor(const std::string& method) const {
  if (rate && (rated.empty() || rated == method)) return rate;
  return std::nullopt;
}

void BotApi::Impl::trickle(httplib::Response& res, const Answer& a, size_t bytesPerSecond) {
  res.status = a.status;
  for (const auto& [k, v] : a.headers) res.set_header(k, v);
  // The provider runs after the handler has returned and its Answer is gone, so it shares
  // ownership of a copy.
  auto body = std::make_shared<std::string>(a.body);
  // 1000 bytes a second gives pieces of 100, one after each pause of 100 ms; the minimum of 1
  // keeps a tiny rate moving.
  const size_t step = std::max<size_t>(bytesPerSecond / 10, 1);
  res.set_content_provider(body->size(), a.contentType,
                           [this, body, step, bytesPerSecond](size_t offset, size_t length, httplib::DataSink& sink) {
                             {
                               // The lock ends with this block, so a slow client never blocks the
                               // write while mu is held.
                               std::unique_lock lock(mu);
                               if (heldCv.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping; }))
                                 return false;
                             }
                             if (bytesPerSecond == 0) return true;  // asked again for the same bytes
                             return sink.write(body->data() + offset, std::min(length, step));
                           });
}

bool BotApi::Impl::closeAfterAnswer() {
  // Counts even while closeEvery is 0; setCloseEvery starts the count afresh.
  ++answers;
  return closeEvery > 0 && answers % static_cast<uint64_t>(closeEvery) == 0;
}

void BotApi::addFault(const std::string& method, Fault fault) {
  // takeCanned removes an entry only when its count falls to 0, so one added with 0 would stay for
  // good.
  if (fault.times == 0) return;
  std::lock_guard lock(impl_->mu);
  impl_->canned.push_back({lower(method), std::move(fault)});
}

// Holds are not touched: answers waiting in holdAnswer stay there until releaseAnswers or stop.
void BotApi::clearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->canned.clear();
  impl_->delay = std::chrono::milliseconds(0);
  impl_->rate.reset();
  impl_->closeEvery = 0;
  impl_->dropEvery = 0;
}

void BotApi::setDelay(std::chrono::milliseconds delay, const std::string& method) {
  std::lock_guard lock(impl_->mu);
  impl_->delay = delay;
  impl_->delayed = lower(method);
}

void BotApi::setAnswerRate(size_t bytesPerSecond, const std::string& method) {
  std::lock_guard lock(impl_->mu);
  impl_->rate = bytesPerSecond;
  impl_->rated = lower(method);
}

void BotApi::holdAnswers(const std::string& method) {
  std::lock_guard lock(impl_->mu);
  impl_->holds.insert(lower(method));
}

// Releasing one method while "" is held frees its waiting answers, but its later ones are held
// again.
void BotApi::releaseAnswers(const std::string& method) {
  const std::string m = lower(method);
  {
    std::lock_guard lock(impl_->mu);
    if (m.empty())
      impl_->holds.clear();
    else
      impl_->holds.erase(m);
    for (Impl::Held& h : impl_->held)
      if (m.empty() || h.method == m) h.released = true;
  }
  // Held answers and slow bodies wait on the same condition, so all are woken and each checks its
  // own predicate.
  impl_->heldCv.notify_all();
}

void BotApi::setCloseEvery(int n) {
  std::lock_guard lock(impl_->mu);
  impl_->closeEvery = std::max(n, 0);
  impl_->answers = 0;
}

void BotApi::setDropEvery(int n, const std::string& method) {
  std::lock_guard lock(impl_->mu);
  impl_->dropEvery = std::max(n, 0);
  impl_->dropMethod = lower(method);
  impl_->dropCalls = 0;
}

void BotApi::setTooManyRequests(const std::string& method, int retryAfter, int times) {
  if (times == 0) return;
  // Only the body is taken from this answer; the wait is told twice, in the body's parameters and
  // in the Retry-After header.
  Answer a = detail::refuse(429, "Too Many Requests: retry after " + std::to_string(retryAfter),
                            {{"retry_after", retryAfter}});
  std::lock_guard lock(impl_->mu);
  impl_->canned.push_back(
      {lower(method), Fault{429, a.body, "application/json", times, {{"Retry-After", std::to_string(retryAfter)}}}});
}

void BotApi::setRefusal(const std::string& method, int errorCode, const std::string& description, int times,
                        const json& parameters) {
  if (times == 0) return;
  Answer a = detail::refuse(errorCode, description, parameters);
  std::lock_guard lock(impl_->mu);
  // Joins the same queue as addFault and setTooManyRequests, so order counts across all three;
  // errorCode is also the HTTP status.
  impl_->canned.push_back({lower(method), Fault{errorCode, a.body, "application/json", times}});
}

}  // namespace emulator
