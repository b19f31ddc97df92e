// Many requests in flight at once on the calling thread, through libcurl's multi interface.
#pragma once

#include <curl/curl.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calllimits.h"

namespace TelegramAPI {

// How a transfer that failed before any byte of its answer arrived was lost: not at all (it failed
// otherwise, or an answer had begun); before the request went out (the TLS handshake was cut off);
// or on a connection that closed, reset or refused the stream, when the request may have reached the
// service.
enum class Lost { NO, BEFORE_SENDING, MAYBE_AFTER_SENDING };
Lost howLost(CURL* handle, CURLcode code, const AnswerBody& answer);

// Up to `limit` transfers at once, and as many again waiting beside them for a rate limit's hold to
// end, each sent when it has (past the limit: room for it was made when it was started). Nothing
// here blocks but drive(), and completions run from
// drive() (or abandon()), never from inside libcurl, so they may start further transfers.
class Transfers {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = uint64_t;

  // What a transfer ended with. `handle` may be asked for details while the completion runs.
  // An abandoned transfer ends with CURLE_ABORTED_BY_CALLBACK.
  struct Ended {
    CURL* handle;
    CURLcode code;
    AnswerBody& answer;
  };
  using Completion = std::function<void(const Ended&)>;  // must not throw

  // `setup` gives each new handle what every request has; handles are pooled and reused, and the
  // connections stay in the multi handle's cache for the next transfers.
  Transfers(size_t limit, std::function<void(CURL*)> setup);
  ~Transfers();  // ends what is in flight without its completions
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  // Room for a transfer sent now, and for one that waits for a hold.
  bool hasRoom() const { return inFlight.size() - waiting() < limit; }
  bool hasRoomToWait() const { return waiting() < limit; }
  size_t count() const { return inFlight.size(); }
  bool contains(Id id) const { return inFlight.count(id) != 0; }

  // Posts `post`, the JSON text of the parameters (empty for none), to `url`; sent at once, or at
  // `notBefore` when that is later (a rate limit holds it). The caller makes room first. A request
  // lost before any byte of its answer arrived is sent once more, on a new connection, when it
  // provably never went out, or when it may have reached the service and a repeat is HARMLESS (an
  // answer to a query, a poll). A message may already have been sent twice by then: libcurl itself
  // sends a request again when a kept connection turns out dead.
  enum Repeat { HARMLESS, NOT_TWICE };
  // One part of a multipart/form-data body: a field's text, or a file's bytes under its file name,
  // from `content` or, with `path`, read from that file as they go.
  struct FormPart {
    std::string name;
    std::string filename;  // empty for a field
    std::string content;
    std::string path{};
  };
  // What a request carries: `post` as its JSON body; with `form`, those parts as multipart/form-data
  // instead (a call that uploads a file); `get`, a GET without a body (a file's download), whose
  // answer of status 200 goes into `answerInto` when it is given.
  struct Body {
    Body(std::string post = {}) : post(std::move(post)) {}
    Body(const char* post) : post(post) {}
    std::string post;
    std::vector<FormPart> form;
    bool get = false;
    std::FILE* answerInto = nullptr;
  };
  Id start(const std::string& url, Body body, TransferLimits limits, size_t maxAnswerBytes, Completion done,
           Repeat repeat = HARMLESS, Clock::time_point notBefore = {});
  // Moves every transfer on, waiting at most `wait` for something to happen, and completes what ended.
  // The descriptors of `extra` are waited on as well; their revents tell which are ready (none when
  // a transfer had ended before the wait).
  void drive(std::chrono::milliseconds wait, std::vector<pollfd>* extra = nullptr);
  // The same, but completes only `id`: what else ends meanwhile is completed by the next drive.
  void driveUntilEnded(Id id, std::chrono::milliseconds wait);
  // Ends a transfer now; its completion sees CURLE_ABORTED_BY_CALLBACK.
  void abandon(Id id);
  // The transfer in flight longest, 0 when none.
  Id oldest() const { return inFlight.empty() ? 0 : inFlight.begin()->first; }
  // Applies `adjust` to every handle made so far.
  void forEachHandle(const std::function<void(CURL*)>& adjust);
  // The headers of a request with body `post`: the parameters as a JSON object, or none.
  curl_slist* headersFor(const std::string& post) const { return post.empty() ? nullptr : jsonType.get(); }

 private:
  struct Transfer {
    CURL* handle = nullptr;
    std::string post;
    curl_mime* form = nullptr;  // owned; built on `handle`, which it must not outlive there
    AnswerBody answer;
    Completion done;
    bool sent = false;     // added to the multi handle
    bool retried = false;  // sent a second time after it failed before its answer
    Clock::time_point notBefore{};
    bool harmless = true;  // may be sent again when it may have reached the service
  };

  size_t waiting() const;
  CURL* takeHandle();
  void setBody(Transfer& transfer, Body& body);
  void release(Transfer& transfer);
  void send(Transfer& transfer);
  void sendHeld();
  static int onSocket(CURL* handle, curl_socket_t socket, int what, void* self, void* socketData);
  static int onTimer(CURLM* multi, long timeoutMs, void* self);
  void act(curl_socket_t socket, int events);
  void driveFor(Id only, std::chrono::milliseconds wait, std::vector<pollfd>* extra);
  bool sentAgain(Transfer& transfer, CURLcode code);
  void finish(Id id, CURLcode code);

  const size_t limit;
  const std::function<void(CURL*)> setup;
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> jsonType;
  std::vector<CURL*> idle;                           // pooled handles, options kept
  std::vector<CURL*> owned;                          // every handle made, for clean-up
  std::map<Id, std::unique_ptr<Transfer>> inFlight;  // ids grow, so the first is the oldest
  Id nextId = 1;
  std::vector<std::pair<Id, CURLcode>> heldBack;  // ended while another's end was awaited
  std::map<curl_socket_t, int> watched;  // what libcurl waits for on each socket
  std::optional<Clock::time_point> deadline;  // libcurl's next timeout
};

}  // namespace TelegramAPI
