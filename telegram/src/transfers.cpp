#include "transfers.h"

#include <algorithm>
#include <vector>

#include "telegram/exception.h"

namespace TelegramAPI {

namespace {

void check(CURLcode rc) {
  if (rc != CURLE_OK) throw Exception(std::string("HTTPS client option refused: ") + curl_easy_strerror(rc));
}

void check(CURLMcode rc) {
  if (rc != CURLM_OK) throw Exception(std::string("HTTPS client failed: ") + curl_multi_strerror(rc));
}

}  // namespace

Lost howLost(CURL* handle, CURLcode code, const AnswerBody& answer) {
  Lost lost = Lost::NO;
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:  // the handshake cut off: not even the request went out
      lost = Lost::BEFORE_SENDING;
      break;
    case CURLE_SEND_ERROR:    // a kept connection the other end had closed
    case CURLE_RECV_ERROR:    // reset
    case CURLE_GOT_NOTHING:   // closed without a word
    case CURLE_HTTP2:         // the connection ended by a GOAWAY
    case CURLE_HTTP2_STREAM:  // the stream refused
      lost = Lost::MAYBE_AFTER_SENDING;
      break;
    default:
      return Lost::NO;
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status == 0 && answer.received == 0 ? lost : Lost::NO;
}

size_t collectAnswer(char* contents, size_t size, size_t nmemb, void* body) {
  if (!body) return 0;
  auto* answer = static_cast<AnswerBody*>(body);
  const size_t bytes = size * nmemb;
  if (answer->received + bytes > answer->limit) {
    answer->tooLarge = true;
    return 0;
  }
  answer->received += bytes;
  long status = 0;
  if (answer->into && curl_easy_getinfo(answer->handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200) {
    if (std::fwrite(contents, 1, bytes, answer->into) == bytes) return bytes;
    answer->intoFailed = true;
    return 0;
  }
  answer->text.append(contents, bytes);
  return bytes;
}

Transfers::Transfers(size_t limit, std::function<void(CURL*)> setup)
    : limit(limit),
      setup(std::move(setup)),
      multi(curl_multi_init(), curl_multi_cleanup),
      jsonType(curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all) {
  if (!multi || !jsonType) throw Exception("HTTPS client can't be initialized");
  // Every connection of a full window stays open for the next ones.
  check(curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(limit)));
  // libcurl says which sockets to wait for and when its next deadline is, so that a wake-up acts on
  // the socket that moved instead of every transfer checking its own.
  check(curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, onSocket));
  check(curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, this));
  check(curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, onTimer));
  check(curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, this));
}

int Transfers::onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
  auto& watched = static_cast<Transfers*>(self)->watched;
  if (what == CURL_POLL_REMOVE)
    watched.erase(socket);
  else
    watched[socket] = what;
  return 0;
}

int Transfers::onTimer(CURLM*, long timeoutMs, void* self) {
  static_cast<Transfers*>(self)->deadline =
      timeoutMs < 0 ? std::nullopt : std::optional(Clock::now() + std::chrono::milliseconds(timeoutMs));
  return 0;
}

void Transfers::act(curl_socket_t socket, int events) {
  int running = 0;
  check(curl_multi_socket_action(multi.get(), socket, events, &running));
}

Transfers::~Transfers() {
  for (const auto& [id, transfer] : inFlight) {
    if (transfer->sent) curl_multi_remove_handle(multi.get(), transfer->handle);
    curl_mime_free(transfer->form);
  }
  multi.reset();
  for (CURL* handle : owned) curl_easy_cleanup(handle);
}

CURL* Transfers::takeHandle() {
  if (!idle.empty()) {
    CURL* handle = idle.back();
    idle.pop_back();
    return handle;
  }
  CURL* handle = curl_easy_init();
  if (!handle) throw Exception("HTTPS client can't be initialized");
  owned.push_back(handle);
  try {
    setup(handle);
  } catch (...) {
    owned.pop_back();
    curl_easy_cleanup(handle);
    throw;
  }
  return handle;
}

// The parts are copied into the form (a file's is read again), so that a transfer sent again sends them again.
void Transfers::setBody(Transfer& transfer, Body& body) {
  CURL* handle = transfer.handle;
  if (body.get) {
    check(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L));
    check(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr));
    return;
  }
  if (body.form.empty()) {
    transfer.post = std::move(body.post);
    check(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, transfer.post.c_str()));
    check(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.post.size())));
    check(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headersFor(transfer.post)));
    return;
  }
  transfer.form = curl_mime_init(handle);
  if (!transfer.form) throw std::bad_alloc();
  for (const FormPart& field : body.form) {
    curl_mimepart* part = curl_mime_addpart(transfer.form);
    if (!part) throw std::bad_alloc();
    check(curl_mime_name(part, field.name.c_str()));
    if (field.path.empty())
      check(curl_mime_data(part, field.content.data(), field.content.size()));
    else
      check(curl_mime_filedata(part, field.path.c_str()));  // its size is taken now
    if (!field.filename.empty()) {
      check(curl_mime_filename(part, field.filename.c_str()));
      check(curl_mime_type(part, "application/octet-stream"));
    }
  }
  check(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr));
  check(curl_easy_setopt(handle, CURLOPT_MIMEPOST, transfer.form));
}

Transfers::Id Transfers::start(const std::string& url, Body body, TransferLimits limits, size_t maxAnswerBytes,
                               Completion done, Repeat repeat, Clock::time_point notBefore) {
  auto transfer = std::make_unique<Transfer>();
  transfer->answer.limit = maxAnswerBytes;
  transfer->done = std::move(done);
  transfer->handle = takeHandle();
  CURL* handle = transfer->handle;
  transfer->answer.into = body.answerInto;
  transfer->answer.handle = handle;
  const Id id = nextId++;
  try {
    check(curl_easy_setopt(handle, CURLOPT_PRIVATE, reinterpret_cast<void*>(static_cast<uintptr_t>(id))));
    check(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()));  // copied by libcurl; the body is not
    setBody(*transfer, body);
    check(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer->answer));
    // A pooled handle keeps both from its last transfer: each is set, also to none.
    check(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count())));
    // libcurl's measure is the speed over its last few seconds: under 1 byte a second is no byte.
    check(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.stalled.count() > 0 ? 1L : 0L));
    check(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stalled.count())));
    check(curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 0L));
  } catch (...) {
    release(*transfer);
    throw;
  }
  Transfer& placed = *inFlight.emplace(id, std::move(transfer)).first->second;
  placed.notBefore = notBefore;
  placed.harmless = repeat == HARMLESS;
  if (Clock::now() >= notBefore) send(placed);
  return id;
}

// Started at once: over a kept connection the request is out before the caller moves on.
void Transfers::send(Transfer& transfer) {
  check(curl_multi_add_handle(multi.get(), transfer.handle));
  transfer.sent = true;
  act(CURL_SOCKET_TIMEOUT, 0);
}

void Transfers::sendHeld() {
  const auto now = Clock::now();
  for (auto& [id, transfer] : inFlight)
    if (!transfer->sent && now >= transfer->notBefore) send(*transfer);
}

size_t Transfers::waiting() const {
  return static_cast<size_t>(std::count_if(inFlight.begin(), inFlight.end(), [](const auto& e) { return !e.second->sent; }));
}

void Transfers::drive(std::chrono::milliseconds wait, std::vector<pollfd>* extra) { driveFor(0, wait, extra); }

void Transfers::driveUntilEnded(Id id, std::chrono::milliseconds wait) { driveFor(id, wait, nullptr); }

void Transfers::driveFor(Id only, std::chrono::milliseconds wait, std::vector<pollfd>* extra) {
  if (extra)
    for (pollfd& fd : *extra) fd.revents = 0;
  sendHeld();
  std::vector<std::pair<Id, CURLcode>> ended;
  if (!only) ended.swap(heldBack);
  auto collect = [&] {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      void* data = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &data);
      const auto id = static_cast<Id>(reinterpret_cast<uintptr_t>(data));
      const auto found = inFlight.find(id);
      if (found != inFlight.end() && sentAgain(*found->second, msg->data.result)) continue;
      (only && id != only ? heldBack : ended).emplace_back(id, msg->data.result);
    }
  };
  collect();
  if (ended.empty()) {
    auto until = Clock::now() + wait;
    if (deadline) until = std::min(until, *deadline);
    for (const auto& [id, transfer] : inFlight)
      if (!transfer->sent) until = std::min(until, transfer->notBefore);
    std::vector<pollfd> fds;
    for (const auto& [socket, what] : watched)
      fds.push_back({socket, static_cast<short>((what & CURL_POLL_IN ? POLLIN : 0) | (what & CURL_POLL_OUT ? POLLOUT : 0)), 0});
    const size_t ours = fds.size();
    if (extra) fds.insert(fds.end(), extra->begin(), extra->end());
    const auto waitMs = std::max<long>(0, std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count());
    if (::poll(fds.data(), fds.size(), static_cast<int>(waitMs)) > 0) {
      if (extra)
        for (size_t i = ours; i < fds.size(); ++i) (*extra)[i - ours].revents = fds[i].revents;
      fds.resize(ours);
      for (const pollfd& fd : fds) {
        if (!fd.revents) continue;
        const int events = (fd.revents & (POLLIN | POLLHUP) ? CURL_CSELECT_IN : 0) |
                           (fd.revents & POLLOUT ? CURL_CSELECT_OUT : 0) | (fd.revents & POLLERR ? CURL_CSELECT_ERR : 0);
        act(fd.fd, events);
      }
    }
    // Only libcurl moves the deadline: it says so whenever its next one changes.
    if (deadline && Clock::now() >= *deadline) act(CURL_SOCKET_TIMEOUT, 0);
    sendHeld();
    collect();
  }
  for (const auto& [id, code] : ended) finish(id, code);
}

// A request that failed before any of its answer came is sent once more, on a new connection: an
// HTTP/2 connection caught by a GOAWAY may still look usable for a moment, and the second stream
// would fail the same way (measured behind a reloading nginx).
bool Transfers::sentAgain(Transfer& transfer, CURLcode code) {
  if (transfer.retried) return false;
  const Lost lost = howLost(transfer.handle, code, transfer.answer);
  if (lost == Lost::NO || (lost == Lost::MAYBE_AFTER_SENDING && !transfer.harmless)) return false;
  transfer.retried = true;
  check(curl_multi_remove_handle(multi.get(), transfer.handle));
  transfer.sent = false;
  // Nothing of the answer had come: the file of a download is still empty.
  transfer.answer.text.clear();
  transfer.answer.received = 0;
  check(curl_easy_setopt(transfer.handle, CURLOPT_FRESH_CONNECT, 1L));
  if (Clock::now() >= transfer.notBefore) send(transfer);
  return true;
}

void Transfers::abandon(Id id) { finish(id, CURLE_ABORTED_BY_CALLBACK); }

void Transfers::finish(Id id, CURLcode code) {
  const auto found = inFlight.find(id);
  if (found == inFlight.end()) return;
  std::unique_ptr<Transfer> transfer = std::move(found->second);
  inFlight.erase(found);
  if (transfer->sent) curl_multi_remove_handle(multi.get(), transfer->handle);
  transfer->done(Ended{transfer->handle, code, transfer->answer});
  release(*transfer);
}

// A pooled handle keeps its options: the next request sets its own body, but a form it no longer
// holds must not stay named by it.
void Transfers::release(Transfer& transfer) {
  if (transfer.form) {
    curl_easy_setopt(transfer.handle, CURLOPT_MIMEPOST, nullptr);
    curl_mime_free(transfer.form);
    transfer.form = nullptr;
  }
  idle.push_back(transfer.handle);
}

void Transfers::forEachHandle(const std::function<void(CURL*)>& adjust) {
  for (CURL* handle : owned) adjust(handle);
}

}  // namespace TelegramAPI
