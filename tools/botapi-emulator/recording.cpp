// What was received and answered, and the waits on it.
#include "connection.h"
#include "impl.h"

namespace emulator {

using detail::lower;

namespace {

// 1 << 20 is 1,048,576 bytes. The cut applies to the stored copy only; the client is sent the full
// body.
constexpr size_t kMaxRecordedAnswer = 1 << 20;

size_t countOf(const std::map<std::string, size_t>& counts, const std::string& method) {
  auto it = counts.find(lower(method));
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

// The caller holds mu and passes the name in lower case, because countOf looks up lower-case keys
// and nothing here converts it.
void BotApi::Impl::recordArrival(const std::string& method) {
  ++received[method];
  requestsCv.notify_all();
}

void BotApi::Impl::record(Request rec, const detail::Answer& a) {
  rec.connection = detail::connectionOfRequest();
  rec.status = a.status;
  rec.answer = a.body.substr(0, kMaxRecordedAnswer);
  rec.answered = std::chrono::steady_clock::now();
  ++counts[lower(rec.method)];
  log.push_back(std::move(rec));
  // A limit of 0 keeps everything. Dropping the oldest entry leaves counts alone, so with a limit
  // of 2 and three answers count() gives 3 while requests() returns two.
  if (opt.maxRecorded > 0 && log.size() > opt.maxRecorded) log.pop_front();
  requestsCv.notify_all();
}

// Leaves counts untouched: a dropped request satisfies waitForReceived but not waitFor, though it
// still appears in the log.
void BotApi::Impl::recordDropped(Request rec) {
  rec.connection = detail::connectionOfRequest();
  rec.answered = std::chrono::steady_clock::now();
  log.push_back(std::move(rec));
  if (opt.maxRecorded > 0 && log.size() > opt.maxRecorded) log.pop_front();
  requestsCv.notify_all();
}

std::vector<Request> BotApi::requests() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->log.begin(), impl_->log.end()};
}

std::vector<Request> BotApi::requests(const std::string& method) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Request> out;
  std::string m = lower(method);
  for (const Request& r : impl_->log)
    if (lower(r.method) == m) out.push_back(r);
  return out;
}

bool BotApi::waitForReceived(const std::string& method, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // The wait releases mu while it sleeps, so handlers can record. The total runs since the last
  // clearRequests, so earlier arrivals count too; on timeout the result is whether the count was
  // reached by then.
  return impl_->requestsCv.wait_for(lock, timeout, [&] { return countOf(impl_->received, method) >= count; });
}

bool BotApi::waitFor(const std::string& method, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->requestsCv.wait_for(lock, timeout, [&] { return countOf(impl_->counts, method) >= count; });
}

size_t BotApi::count(const std::string& method) const {
  std::lock_guard lock(impl_->mu);
  return countOf(impl_->counts, method);
}

void BotApi::clearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
  impl_->counts.clear();
  impl_->received.clear();
}

size_t BotApi::connections() const { return impl_->accepted; }

}  // namespace emulator
