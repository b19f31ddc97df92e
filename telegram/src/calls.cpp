#include "calls.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <sstream>

#include "Log.h"
#include "calllimits.h"
#include "calllog.h"
#include "certificates.h"
#include "envelope.h"
#include "telegram/manager.h"

namespace TelegramAPI {

namespace {

const char* const DEFAULT_BASE = "https://api.telegram.org/bot";
const char* const PROXY_SCHEMES[] = {"http://", "https://", "socks5://", "socks5h://"};

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The bundle libcurl would read on every new connection; read once instead.
std::string systemCaBundlePath() {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(curl_easy_init(), curl_easy_cleanup);
  char* path = nullptr;
  if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &path) == CURLE_OK && path) return path;
  return "/etc/ssl/certs/ca-certificates.crt";
}

// "host:port" of a URL, without the user, path or query where a secret may stand.
std::string hostOf(const std::string& address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  char* host = nullptr;
  char* port = nullptr;
  std::string found = "an address that can't be parsed";
  if (url && curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    found = std::string(host) + ":" + port;
  curl_free(host);
  curl_free(port);
  return found;
}

struct Endpoint {
  std::string host, port;
};

// The host and port of `url`; a URL without a port gets `defaultPort` (or its scheme's).
Endpoint endpointOf(const std::string& url, const char* defaultPort, const char* what) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  char* host = nullptr;
  char* port = nullptr;
  const bool ok = parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
  CURLUcode portRc = CURLUE_NO_PORT;
  if (ok) portRc = curl_url_get(parsed.get(), CURLUPART_PORT, &port, defaultPort ? 0 : CURLU_DEFAULT_PORT);
  Endpoint found;
  if (ok && (portRc == CURLUE_OK || (portRc == CURLUE_NO_PORT && defaultPort)))
    found = {host, portRc == CURLUE_OK ? port : defaultPort};
  curl_free(host);
  curl_free(port);
  // Never the URL itself: a proxy's may hold a password.
  if (found.host.empty()) throw Exception(std::string("the ") + what + " address can't be parsed");
  if (found.port == "0") throw Exception(std::string("the ") + what + " address names port 0");
  return found;
}

// Where the proxy listens; without a port, that of its scheme in libcurl's terms.
Endpoint proxyEndpoint(const std::string& proxy) {
  return endpointOf(proxy, proxy.starts_with("https://") ? "443" : "1080", "proxy");
}

template <typename T>
void setopt(CURL* curl, CURLoption option, T value) {
  const CURLcode rc = curl_easy_setopt(curl, option, value);
  if (rc != CURLE_OK) throw Exception(std::string("HTTPS client option refused: ") + curl_easy_strerror(rc));
}

}  // namespace

Calls::Calls(const std::string& apitoken, const std::string& baseurl, const std::string& cafile, size_t concurrency,
             const std::string& proxy, std::chrono::milliseconds callDeadline, std::chrono::seconds stalled)
    : baseUrl((baseurl.empty() ? DEFAULT_BASE : baseurl) + apitoken + "/"),
      proxy(proxy),
      callDeadline(callDeadline),
      stalled(stalled) {
  // libcurl reads a limit of 0 as none.
  if (callDeadline.count() <= 0 || stalled.count() <= 0) throw Exception("call deadlines must be positive");
  if (const std::string base = baseurl.empty() ? DEFAULT_BASE : baseurl; base.ends_with("bot"))
    fileUrl = base.substr(0, base.size() - 3) + "file/bot" + apitoken + "/";
  if (!proxy.empty() && !std::any_of(std::begin(PROXY_SCHEMES), std::end(PROXY_SCHEMES),
                                     [&](const char* scheme) { return proxy.starts_with(scheme); }))
    throw Exception("the proxy must be an http://, https://, socks5:// or socks5h:// address");
  // A proxy without a host would otherwise fail every request as if the proxy's name didn't resolve yet.
  if (!proxy.empty()) {
    const Endpoint at = proxyEndpoint(proxy);
    proxyName = at.host + ":" + at.port;
  }

  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) throw Exception("HTTPS client can't be initialized");
  globalInitialised = true;
  try {
    if (!cafile.empty() || baseUrl.starts_with("https://")) {
      const std::string path = cafile.empty() ? systemCaBundlePath() : cafile;
      const std::string pem = readWholeFile(path);
      if (pem.empty()) throw Exception("can't read the CA file " + path);
      trusted = std::make_unique<TrustedCertificates>(pem);
    }
    transfers = std::make_unique<Transfers>(concurrency, [this](CURL* handle) { configureHandle(handle); });
  } catch (...) {
    curl_global_cleanup();
    throw;
  }
}

Calls::~Calls() {
  transfers.reset();
  if (globalInitialised) curl_global_cleanup();
  curl_slist_free_all(resolved);
}

// What every handle of this client is set up with. Redirects are not followed: the Bot API never
// redirects, and another host would need the name resolver, which a confined process no longer has.
void Calls::configureHandle(CURL* handle) {
  if (trusted) trusted->install(handle);
  if (resolved) setopt(handle, CURLOPT_RESOLVE, resolved);
  // An empty proxy turns off the one the environment names; an empty exception list makes
  // no_proxy name none. A proxy in the environment would see the token in every request line.
  setopt(handle, CURLOPT_PROXY, proxy.c_str());
  setopt(handle, CURLOPT_NOPROXY, "");
  setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  setopt(handle, CURLOPT_WRITEFUNCTION, collectAnswer);
  setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // A transfer started while the connection's protocol is still being negotiated waits for it and
  // becomes a stream of that HTTP/2 connection, instead of opening one of its own. Only TLS offers
  // HTTP/2 (ALPN, known after the handshake); over plain HTTP it would wait for an answer instead.
  if (baseUrl.starts_with("https://")) setopt(handle, CURLOPT_PIPEWAIT, 1L);
  setopt(handle, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);
  setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  setopt(handle, CURLOPT_TCP_KEEPIDLE, 30L);
  setopt(handle, CURLOPT_TCP_KEEPINTVL, 15L);
  // Over TLS libcurl copies at most 16 KiB at a time into this buffer; its default of 64 KiB, made
  // for every handle that sends over TLS, would be three quarters unused.
  setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, 16384L);
  if (adjustment) adjustment(handle);
}

void Calls::adjustHandles(std::function<void(CURL*)> adjust) {
  adjustment = std::move(adjust);
  transfers->forEachHandle(adjustment);
}

std::string Calls::serviceHost() const { return hostOf(baseUrl); }

namespace {

bool isLiteralAddress(const std::string& host) {
  unsigned char literal[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), literal) == 1 || host.front() == '[';
}

}  // namespace

void Calls::keepResolvedAddresses() {
  // Through an HTTP proxy or socks5h the proxy resolves the service's name; only socks5 leaves it to us.
  if (!proxy.empty()) {
    const Endpoint at = proxyEndpoint(proxy);
    try {
      pin(at.host, at.port);
    } catch (const NameNotResolved& e) {
      throw NameNotResolved("the proxy " + proxyName + " can't be reached (" + e.what() + ")");
    }
  }
  if (proxy.empty() || proxy.starts_with("socks5://")) {
    const Endpoint at = endpointOf(baseUrl, nullptr, "Bot API");
    pin(at.host, at.port);
  }
  transfers->forEachHandle([this](CURL* handle) { setopt(handle, CURLOPT_RESOLVE, resolved); });
}

void Calls::pin(const std::string& host, const std::string& port) {
  if (isLiteralAddress(host)) return;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    throw NameNotResolved("can't resolve " + host + ": " + gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);

  std::set<std::string> seen;
  std::string addresses;
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = ai->ai_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr);
    if (!inet_ntop(ai->ai_family, where, text, sizeof text) || !seen.insert(text).second) continue;
    if (!addresses.empty()) addresses += ',';
    addresses += ai->ai_family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text);
  }
  curl_slist* entry = curl_slist_append(resolved, (host + ":" + port + ":" + addresses).c_str());
  if (!entry) throw std::bad_alloc();
  resolved = entry;
}

namespace {

// A Bot API call is a POST: sent twice, a message is two messages. Reading (get...) and answering a
// query (the second answer is refused) may be repeated.
Transfers::Repeat repeatOf(const std::string& method) {
  const bool harmless = method.starts_with("get") || method.starts_with("answerInlineQuery") ||
                        method.starts_with("answerCallbackQuery");
  return harmless ? Transfers::HARMLESS : Transfers::NOT_TWICE;
}

}  // namespace

// A file's transfer may take as long as its bytes keep moving: a total bound would fail a healthy slow
// link, and again on every retry. The wait for the answer to an upload is part of it.
TransferLimits Calls::limitsFor(const Transfers::Body& body, Deadline deadline) const {
  // At least a millisecond: libcurl reads 0 as none.
  if (deadline) deadline = std::max(*deadline, std::chrono::milliseconds(1));
  if (body.get || !body.form.empty()) return {deadline.value_or(std::chrono::milliseconds(0)), stalled};
  return {deadline.value_or(callDeadline), {}};
}

Outcome Calls::call(const std::string& method, Transfers::Body body, bool log, bool warnMalformed, Deadline deadline) {
  if (log) logCall(method, body.post);
  Outcome outcome;
  bool ended = false;
  const TransferLimits limits = limitsFor(body, deadline);
  const Transfers::Id id = transfers->start(
      baseUrl + method, std::move(body), limits, MAX_ANSWER_BYTES,
      [&](const Transfers::Ended& e) {
        ended = true;
        outcome = outcomeOf(e.handle, e.code, e.answer, {method, proxyName, &failedCalls, warnMalformed});
      },
      repeatOf(method));
  if (waitFor([&] { return ended; }, Clock::time_point::max(), AtStop::GRACE, id) != Waited::DONE) {
    transfers->abandon(id);
    // The caller sees INTERRUPTED; the operator must see that a call may have been lost too.
    Log::warn << "Telegram API request failed: " << method << " abandoned at the stop after "
              << STOP_GRACE.count() << " ms";
  }
  return outcome;
}

void Calls::callAsync(const std::string& method, Transfers::Body body, Completion done, Deadline deadline) {
  const bool holdable = RateHolds::holdable(method);
  Clock::time_point notBefore{};
  // A call that a hold keeps back waits beside the others, not in their window: there it would keep
  // other users' answers waiting for room until its hold ends.
  makeRoom([&] {
    notBefore = holdable ? holds.until(method, body.post) : Clock::time_point{};
    return notBefore > Clock::now() ? transfers->hasRoomToWait() : transfers->hasRoom();
  });
  logCall(method, body.post);
  std::string named = holdable ? body.post : std::string();  // what a 429 holds
  const TransferLimits limits = limitsFor(body, deadline);
  transfers->start(baseUrl + method, std::move(body), limits, MAX_ANSWER_BYTES,
                   [this, method, named = std::move(named), done = std::move(done)](const Transfers::Ended& e) {
                     const Outcome outcome = outcomeOf(e.handle, e.code, e.answer, {method, proxyName, &failedCalls});
                     if (outcome.failure.retryAfter > 0 && RateHolds::holdable(method))
                       holds.refused(method, named, std::chrono::seconds(outcome.failure.retryAfter));
                     if (!done) return;
                     try {
                       done(outcome);
                     } catch (const std::exception& error) {
                       Log::error << "Exception while completing " << method << ": " << error.what();
                     } catch (...) {
                       Log::error << "uncatchable Error occoured, while completing " << method;
                     }
                   },
                   repeatOf(method), notBefore);
}

Calls::Answer Calls::fetch(const std::string& path, long timeoutS, size_t maxAnswerBytes, bool abandonAtStop,
                           std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  makeRoom([this] { return transfers->hasRoom(); });
  Answer answer;
  bool ended = false;
  const Transfers::Id id = transfers->start(
      baseUrl + path, "", {std::chrono::seconds(timeoutS), {}}, maxAnswerBytes, [&](const Transfers::Ended& e) {
        ended = true;
        answer.outcome = outcomeOf(e.handle, e.code, e.answer, {path, proxyName});
        if (answer.outcome.failure.kind == Failure::MALFORMED ||
            answer.outcome.failure.transport == Failure::Transport::TOO_LARGE)
          answer.body = std::move(e.answer.text);
      });
  const Waited waited = waitFor([&] { return ended; }, until, abandonAtStop ? AtStop::GIVE_UP : AtStop::IGNORE);
  if (waited != Waited::DONE) transfers->abandon(id);
  if (waited == Waited::DEADLINE) {
    answer.outcome.failure = Failure{};
    answer.outcome.failure.kind = Failure::TRANSPORT;
    answer.outcome.failure.transport = Failure::Transport::TIMED_OUT;
    answer.outcome.failure.description = "none within " + std::to_string(limit.count()) + " ms";
  }
  return answer;
}

// A stop that is pending must not wait for a full window of slow answers.
void Calls::makeRoom(const std::function<bool()>& room) {
  while (!room())
    if (waitFor(room, Clock::time_point::max(), AtStop::GRACE) == Waited::STOPPED)
      transfers->abandon(transfers->oldest());
}

namespace {

// How long a wait goes without looking at the stop; a signal usually wakes it at once.
constexpr std::chrono::milliseconds LOOK_EVERY{1000};

}  // namespace

Calls::Waited Calls::waitFor(const std::function<bool()>& done, Clock::time_point until, AtStop atStop,
                             Transfers::Id only) {
  for (;;) {
    if (done()) return Waited::DONE;
    const auto now = Clock::now();
    if (now >= until) return Waited::DEADLINE;
    auto next = until - now > LOOK_EVERY ? now + LOOK_EVERY : until;
    if (waitHooks) {
      if (const auto seen = atStop == AtStop::IGNORE ? std::nullopt : waitHooks->stopSeen()) {
        if (atStop == AtStop::GIVE_UP || now >= *seen + STOP_GRACE) return Waited::STOPPED;
        next = std::min(next, *seen + STOP_GRACE);
      }
      next = std::min(next, waitHooks->beat());
    }
    const auto wait = std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(next - now));
    if (only)
      transfers->driveUntilEnded(only, wait);
    else
      drive(wait);
  }
}

void Calls::drive(std::chrono::milliseconds wait) {
  if (!waitHooks) return transfers->drive(wait);
  transfers->drive(wait, &waitHooks->descriptors());
  waitHooks->dispatchReady();
}

bool Calls::finish(std::chrono::milliseconds limit) {
  waitFor([this] { return transfers->count() == 0; }, Clock::now() + limit, AtStop::IGNORE);
  const size_t left = transfers->count();
  failedCalls.tellUntold();  // what ended is logged; what is abandoned now is not a failure of the service
  if (left == 0) return true;
  Log::warn << "abandoned " << left << " request" << (left == 1 ? "" : "s") << " still in flight after "
            << limit.count() << " ms";
  while (transfers->count() > 0) transfers->abandon(transfers->oldest());
  return false;
}

}  // namespace TelegramAPI
