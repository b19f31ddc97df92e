// Posting updates to the webhook, as the service does: one deliverer per connection, at most max_connections
// of them at work, each posting the oldest update nobody is posting; a failure is tried again after a pause
// that doubles, a 2xx ends the update, and a method call in the reply is executed.
#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "impl.h"

namespace emulator {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxDoublings = 6;  // the pause grows to 64 times the first one
constexpr time_t kConnectTimeoutS = 5, kReadTimeoutS = 10, kWriteTimeoutS = 5;

bool isHttps(const std::string& target) { return target.rfind("https://", 0) == 0; }

int64_t deliveredId(const json& update) { return update["update_id"].get<int64_t>(); }

// The reason phrases of the statuses a webhook's front answers with.
std::string reasonOf(int status) {
  static const std::map<int, std::string> reasons{
      {400, "Bad Request"},  {401, "Unauthorized"},          {403, "Forbidden"},   {404, "Not Found"},
      {405, "Not Allowed"},  {413, "Payload Too Large"},      {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {502, "Bad Gateway"},   {503, "Service Unavailable"},
      {504, "Gateway Timeout"}};
  auto it = reasons.find(status);
  return it == reasons.end() ? std::to_string(status) : std::to_string(status) + " " + it->second;
}

// The webhook address's path and query, which follow the target.
std::string pathOf(const std::string& url) {
  size_t authority = url.find("://");
  authority = authority == std::string::npos ? 0 : authority + 3;
  size_t path = url.find_first_of("/?", authority);
  std::string rest = path == std::string::npos ? "/" : url.substr(path);
  rest = rest.substr(0, rest.find('#'));
  return rest.front() == '?' ? "/" + rest : rest;
}

// What getWebhookInfo reports for a delivery that did not end well; "" for a 2xx.
std::string failureOf(const httplib::Result& result) {
  if (!result) {
    switch (result.error()) {
      case httplib::Error::Connection:
      case httplib::Error::ConnectionTimeout:
        return "Connection refused";
      case httplib::Error::Read:
        return "Read timeout expired";
      case httplib::Error::SSLServerVerification:
        return "SSL error {error:0A000086:SSL routines::certificate verify failed}";
      default:
        return "Connection failed: " + httplib::to_string(result.error());
    }
  }
  if (result->status >= 200 && result->status < 300) return "";
  return "Wrong response from the webhook: " + reasonOf(result->status);
}

}  // namespace

void BotApi::Impl::startDeliverers() {
  if (stopping || !webhook) return;
  while (deliverers.size() < static_cast<size_t>(webhook->maxConnections)) {
    size_t slot = deliverers.size();
    deliverers.emplace_back([this, slot] { deliverFrom(slot); });
  }
}

void BotApi::Impl::stopDeliverers() {
  std::vector<std::thread> ending;
  {
    std::lock_guard lock(mu);
    for (httplib::Client* client : clients) client->stop();  // a post in progress ends now
    ending.swap(deliverers);
  }
  updatesCv.notify_all();
  for (std::thread& t : ending) t.join();
}

void BotApi::Impl::deliverFrom(size_t slot) {
  std::unique_ptr<httplib::Client> client;
  std::string clientTarget;
  std::unique_lock lock(mu);
  while (!stopping) {
    const auto now = Clock::now();
    std::optional<Clock::time_point> wakeAt;
    const json* next = nullptr;
    if (webhook && !webhookTarget.empty() && slot < static_cast<size_t>(webhook->maxConnections)) {
      for (const json& u : pending) {
        const int64_t id = deliveredId(u);
        if (posting.count(id)) continue;
        if (auto r = retries.find(id); r != retries.end() && r->second.notBefore > now) {
          wakeAt = std::min(wakeAt.value_or(r->second.notBefore), r->second.notBefore);
          continue;
        }
        next = &u;
        break;
      }
    }
    if (!next) {
      if (wakeAt)
        updatesCv.wait_until(lock, *wakeAt);
      else
        updatesCv.wait(lock);
      continue;
    }

    const std::string body = detail::dumpSafe(*next);
    const int64_t id = deliveredId(*next);
    const Webhook hook = *webhook;
    // A delay on every answer stands for the network's round trip: a delivery takes it too.
    const std::chrono::milliseconds roundTrip = delayed.empty() ? delay : std::chrono::milliseconds(0);
    posting.insert(id);
    if (!client || clientTarget != webhookTarget) {
      clientTarget = webhookTarget;
      client = std::make_unique<httplib::Client>(clientTarget);
      client->set_keep_alive(true);
      client->set_tcp_nodelay(true);  // head and body go out in two writes; Nagle would hold the second
      client->set_connection_timeout(kConnectTimeoutS);
      client->set_read_timeout(kReadTimeoutS);
      client->set_write_timeout(kWriteTimeoutS);
      if (isHttps(clientTarget) && !opt.webhookCaFile.empty()) client->set_ca_cert_path(opt.webhookCaFile);
    }
    clients.insert(client.get());
    lock.unlock();

    if (roundTrip.count() > 0) std::this_thread::sleep_for(roundTrip);
    Delivery d;
    d.updateId = id;
    d.started = Clock::now();
    httplib::Headers headers;
    if (!hook.secret.empty()) headers.emplace("X-Telegram-Bot-Api-Secret-Token", hook.secret);
    d.headers = {headers.begin(), headers.end()};
    d.headers.emplace("Content-Type", "application/json");
    httplib::Result result = client->Post(pathOf(hook.url).c_str(), headers, body, "application/json");
    d.ended = Clock::now();
    d.error = failureOf(result);
    if (result) {
      d.status = result->status;
      d.reply = result->body;
    }
    if (d.error.empty()) executeReply(hook.url, result);

    lock.lock();
    clients.erase(client.get());
    posting.erase(id);
    if (d.error.empty()) {
      std::erase_if(pending, [id](const json& u) { return deliveredId(u) == id; });
      retries.erase(id);
    } else {
      Retry& r = retries[id];
      r.notBefore = d.ended + opt.webhookRetry * (1 << std::min(r.failures, kMaxDoublings));
      ++r.failures;
      lastErrorDate = static_cast<int64_t>(std::time(nullptr));
      lastErrorMessage = d.error;
    }
    deliveryLog.push_back(std::move(d));
    ++deliveriesEnded;
    if (opt.maxRecorded > 0 && deliveryLog.size() > opt.maxRecorded) deliveryLog.pop_front();
    requestsCv.notify_all();
    updatesCv.notify_all();  // another deliverer may take what this one left to retry
  }
  if (client) clients.erase(client.get());
}

// The reply may carry one method call, which the service executes; its result goes nowhere.
void BotApi::Impl::executeReply(const std::string& url, const httplib::Result& result) {
  if (detail::mediaType(result->get_header_value("Content-Type")) != "application/json") return;
  auto call = detail::parseJson(result->body);
  if (!call || !call->is_object() || !call->contains("method") || !(*call)["method"].is_string()) return;
  Request rec;
  rec.arrived = Clock::now();
  rec.httpMethod = "POST";
  rec.path = url;
  rec.body = result->body;
  rec.inReply = true;
  rec.method = (*call)["method"].get<std::string>();
  std::optional<detail::Answer> refusal = detail::readParams(rec, "application/json", {});
  const detail::Answer answer = refusal ? *refusal : callMethod(rec.method, rec.params);
  std::lock_guard lock(mu);
  recordArrival(detail::lower(rec.method));
  record(std::move(rec), answer);
}

void BotApi::setWebhookTarget(const std::string& target) {
  if (!target.empty() && target.rfind("http://", 0) != 0 && !isHttps(target))
    throw std::invalid_argument("a webhook target is an http:// or https:// address, not " + target);
  std::lock_guard lock(impl_->mu);
  impl_->webhookTarget = target;
  impl_->startDeliverers();
  impl_->updatesCv.notify_all();
}

std::vector<Delivery> BotApi::deliveries() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->deliveryLog.begin(), impl_->deliveryLog.end()};
}

bool BotApi::waitForDeliveries(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->requestsCv.wait_for(lock, timeout, [&] { return impl_->deliveriesEnded >= count; });
}

}  // namespace emulator
