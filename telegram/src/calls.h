// The transport and the calls: the service's address, the connections, and every call over them,
// synchronous or not, with the one wait they all share.
#pragma once

#include <curl/curl.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "telegram/failure.h"
#include "calllog.h"
#include "rateholds.h"
#include "transfers.h"

namespace TelegramAPI {

class TrustedCertificates;

// What every wait of the library honours while a run loop is in charge: its stop, its heartbeat and
// the caller's own descriptors.
class WaitHooks {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~WaitHooks() = default;
  // When a stop was first seen; nothing while none was asked for.
  virtual std::optional<Clock::time_point> stopSeen() = 0;
  // Runs the heartbeat when it is due and says when it is due next.
  virtual Clock::time_point beat() = 0;
  // The caller's descriptors, waited on beside the connections; revents set after a wait.
  virtual std::vector<pollfd>& descriptors() = 0;
  // Hands the descriptors that are ready to their callbacks.
  virtual void dispatchReady() = 0;
};

class Calls {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a call that is waited for may still take once a stop was seen.
  static constexpr std::chrono::milliseconds STOP_GRACE{1000};

  using Deadline = std::optional<std::chrono::milliseconds>;

  // `callDeadline` bounds an ordinary call whole; `stalled` how long a file's upload or download may
  // move no byte, which has no total deadline.
  Calls(const std::string& apitoken, const std::string& baseurl, const std::string& cafile, size_t concurrency,
        const std::string& proxy, std::chrono::milliseconds callDeadline, std::chrono::seconds stalled);
  ~Calls();
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  // One call, sent at once (past the limit and any rate limit's hold) and driven until it has ended;
  // the others move on but their completions wait, so that none runs inside a handler's call. A
  // stop gives it STOP_GRACE more, then it is abandoned with a WARN line. `log` asks for the DEBUG line; `warnMalformed` false leaves an
  // answer that is not the Bot API's to the caller to report.
  // `body`'s post is the JSON text of the parameters, also when it goes as a form (what is logged).
  // `deadline`, when given, bounds the call whole instead of the client's own limits.
  Outcome call(const std::string& method, Transfers::Body body, bool log, bool warnMalformed = true,
               Deadline deadline = {});
  // One call whose outcome goes to `done` once it has ended, from a later wait; held while a 429's
  // retry_after names it (RateHolds), and one answered so holds what it names.
  void callAsync(const std::string& method, Transfers::Body body, Completion done, Deadline deadline = {});

  // A file of the service's (getFile's file_path), fetched whole when it holds at most `maxBytes`,
  // synchronously like call: into memory, or with `into` into that file as it arrives. Its failure
  // is one WARN line naming the path, never the address, which holds the token.
  struct Downloaded {
    Failure failure;  // kind NONE when `content` (or the file) is the file
    std::string content;
  };
  struct Into {
    std::FILE* file;
    std::string name;  // for the line that says it can't be written
  };
  Downloaded download(const std::string& filePath, size_t maxBytes, const Into* into = nullptr);
  // The same into memory, its outcome to `done` from a later wait (at once for a path refused
  // before anything is sent), as an asynchronous call's.
  void downloadAsync(const std::string& filePath, size_t maxBytes, std::function<void(Downloaded&)> done);

  // A call whose answer's body matters beside its outcome (the poll's fallbacks read it). Not
  // logged, its transport failure included: the caller reports its own. Abandoned (INTERRUPTED) at
  // a stop when `abandonAtStop`, else at `limit`.
  struct Answer {
    Outcome outcome;
    std::string body;  // when it was not the Bot API's answer, or what came of one too large
  };
  Answer fetch(const std::string& path, long timeoutS, size_t maxAnswerBytes, bool abandonAtStop,
               std::chrono::milliseconds limit);

  // Why a wait ended.
  enum class Waited { DONE, DEADLINE, STOPPED };
  // What a wait does when a stop is seen: give up at once, after STOP_GRACE, or not at all.
  enum class AtStop { GIVE_UP, GRACE, IGNORE };
  // The one wait of the library: drives the transfers until `done()` holds, `until` has passed or a
  // stop makes it give up. With `only`, no other transfer completes meanwhile, and the caller's
  // descriptors wait.
  Waited waitFor(const std::function<bool()>& done, Clock::time_point until, AtStop atStop,
                 Transfers::Id only = 0);
  // One turn of the transfers, waiting at most `wait`.
  void drive(std::chrono::milliseconds wait);
  // Drives until nothing is in flight or `limit` has passed; what is left is abandoned. True when
  // nothing had to be.
  bool finish(std::chrono::milliseconds limit);
  size_t inFlight() const { return transfers->count(); }

  void setHooks(WaitHooks* hooks) { waitHooks = hooks; }
  // Whether a stop was asked for; the heartbeat runs first when it is due.
  bool stopAsked() {
    if (!waitHooks) return false;
    waitHooks->beat();
    return waitHooks->stopSeen().has_value();
  }

  // "host:port" of the service, for a message.
  std::string serviceHost() const;
  // See Manager::keepResolvedAddresses.
  void keepResolvedAddresses();
  // Applies `adjust` to every handle, those made later included.
  void adjustHandles(std::function<void(CURL*)> adjust);

 private:
  void configureHandle(CURL* handle);
  // A download under way, whose outcome goes to `ended`; 0 when it was refused (and ended) at once.
  Transfers::Id startDownload(const std::string& filePath, size_t maxBytes, const Into* into,
                              std::function<void(Downloaded&)> ended);
  // What bounds a call of `body`: the caller's deadline, else the client's own for its kind.
  TransferLimits limitsFor(const Transfers::Body& body, Deadline deadline) const;
  // Waits until `room` holds (the transfers have room for the next one).
  void makeRoom(const std::function<bool()>& room);
  void pin(const std::string& host, const std::string& port);

  std::string baseUrl;  // the base, the token and "/"
  std::string fileUrl;  // where the service's files are: the base with "file/" before its "bot"
  const std::string proxy;
  const std::chrono::milliseconds callDeadline;
  const std::chrono::seconds stalled;
  std::string proxyName;  // its "host:port", without a password, for messages
  bool globalInitialised = false;  // libcurl's global state, set up by this client
  std::unique_ptr<TrustedCertificates> trusted;  // parsed once, so no later connection reads a file
  curl_slist* resolved = nullptr;
  std::function<void(CURL*)> adjustment;
  WaitHooks* waitHooks = nullptr;
  FailedCalls failedCalls;  // the WARN lines of failed calls, folded; its last count at the end
  RateHolds holds;
  std::unique_ptr<Transfers> transfers;  // after what its handles' set-up uses, so it goes first
};

}  // namespace TelegramAPI
