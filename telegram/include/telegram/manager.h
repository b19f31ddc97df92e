#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "event.h"
#include "exception.h"
#include "failure.h"
#include "json.h"
#include "message.h"
#include "user.h"

struct curl_slist;

namespace TelegramAPI {

class Manager;
class TrustedCertificates;
class Transfers;
struct AnswerBody;
struct InlineQuery;
struct CallbackQuery;

using inlineHandlerFunc = std::function<bool(Manager*, InlineQuery&)>;
using callbackQueryFunc = std::function<bool(Manager*, CallbackQuery&)>;
using messageFunc = std::function<bool(Manager*, Message&)>;
using eventHandler = std::function<void(Manager*, const Event*)>;

// Thrown by the constructors when the token can't be verified with getMe.
class TokenTestFailed : public Exception {
 public:
  explicit TokenTestFailed(Failure why);
  const Failure& failure() const { return why; }

 private:
  Failure why;
};

// Thrown by keepResolvedAddresses when a host can't be resolved; trying again later may pass.
class NameNotResolved : public Exception {
 public:
  using Exception::Exception;
};


// Client of the Telegram Bot API for one bot token, used from one thread; there is no thread and
// no lock inside.
//
// Two ways to call the service:
// - Synchronous calls (the methods without "Async") return when their request has ended. They are
//   transfers like the others, over the same connections, sent at once (past the limit and a
//   rate limit's hold); while one waits, the others move on but their completions wait for the next
//   drive. A handler that makes one holds the update loop for that round trip.
// - Asynchronous calls return once their request is under way; up to `concurrency` requests (the
//   long poll included) are in flight at once, over connections that are kept and reused (HTTP/2
//   streams of one connection where the service offers it). Their completions run later on the
//   same thread, while getUpdates, finishTransfers or a further asynchronous call drives the
//   transfers; a completion may start further calls. When all `concurrency` are in flight, a new
//   call first drives the others until one has ended. After an asynchronous call was answered
//   with "retry_after", no request (the poll included) is sent before that time; the poll's own
//   "retry_after" is left to its caller (lastFailure), which pauses.
class Manager {
 public:
  static constexpr size_t DEFAULT_CONCURRENCY = 32;
  static constexpr size_t MAX_CONCURRENCY = 256;

  explicit Manager(const std::string& apitoken);
  // baseurl replaces the default "https://api.telegram.org/bot" prefix entirely; cafile names a PEM
  // bundle to trust instead of the system's. Both are read here, never again. concurrency (1 to
  // MAX_CONCURRENCY, else Exception) bounds the asynchronous requests in flight. proxy, when not
  // empty, is the address every request goes through: http://, https://, socks5:// or socks5h://
  // (the proxy resolves the service's name), with user:password@ if it asks for them. The
  // environment's proxy variables are never read.
  Manager(const std::string& apitoken, const std::string& baseurl, const std::string& cafile = "",
          size_t concurrency = DEFAULT_CONCURRENCY, const std::string& proxy = "");
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  const User& getBotUser() const { return botuser; }
  const Failure& lastFailure() const { return failure; }

  // Resolves the hosts this client connects to (the proxy's; the service's unless the proxy
  // resolves it) now and keeps using those addresses, for a process that is about to lose its name
  // resolver (a chroot). Throws NameNotResolved when a host can't be resolved.
  void keepResolvedAddresses();

  // Polling and routing. getUpdates returns false when the poll itself failed (see lastFailure).
  // The poll is one of the asynchronous transfers: answers still in flight move on while it waits.
  // The poll asks only for the kinds that have somewhere to go: messages when a command, the message
  // handler or a listener is registered, inline and callback queries when their handler is; the
  // service keeps that choice, so other kinds never arrive. An answer that is not JSON but holds
  // updates makes the next polls ask for one at a time until past them; one that is still not JSON
  // alone is skipped with an ERROR line.
  bool getUpdates();
  // How many updates the last poll's answer held: 0 after an empty answer or a failed poll.
  size_t lastPollSize() const { return polled; }
  // Confirms every update handled so far with one short poll that handles nothing, through the
  // asynchronous transfers, which move on meanwhile; nothing is sent when the last answered poll
  // confirmed them already. What has not ended after `limit` is abandoned. A confirmation that did
  // not get through is one WARN line naming its offset: those updates may come again.
  bool confirmUpdates(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The poll in progress is abandoned once stopPolling returns true; synchronous handler requests
  // always finish. While it returns true, a call waiting for room waits at most a second, then
  // abandons the oldest request in flight.
  void setPollInterrupt(std::function<bool()> stopPolling);
  bool setInlineQueryHandler(inlineHandlerFunc inlHandler);
  bool setCallbackQueryHandler(callbackQueryFunc cbHandler);

  // Routes one update (an object with "update_id" and one kind) exactly as a polled one: the same
  // commands, handlers and listeners, the same lines. Nothing thrown leaves it: false when the update
  // could not be read or its handling threw, which is logged at ERROR. For updates from another
  // source than the poll (a webhook, a test).
  bool handleUpdate(const json& update);
  // The kinds the poll asks for, as its allowed_updates array: those the registered commands,
  // handlers and listeners need. Empty when nothing is registered (the poll then leaves the
  // parameter out).
  json allowedUpdates() const;

  // Commands, messages and events.
  bool registerCommand(std::unique_ptr<Command> _cmd);
  bool setMyCommands();
  bool setMessageHandler(messageFunc mHandler);
  void registerListener(Event::Id_t type, eventHandler eHandler);
  void fire(const Event* e);

  // Any Bot API method, synchronously: what the asynchronous calls give their completion. `post`
  // as for requestAsync. lastFailure() holds the same failure afterwards.
  Outcome call(const std::string& method, const std::string& post = "");

  // Asynchronous calls. `method` and `post` are as for the synchronous calls: the method path and
  // the parameters as the text of one JSON object (empty for none). Refusals are not logged; a transport failure is logged once at WARN. Whatever the
  // completion throws is logged at ERROR and goes no further.
  void requestAsync(const std::string& method, const std::string& post, Completion done = {});
  // Drives the transfers in flight, waiting at most `wait` for one to move.
  void driveTransfers(std::chrono::milliseconds wait);
  // Drives the transfers until none is left or `limit` has passed; what is left is abandoned.
  // True when none had to be abandoned.
  bool finishTransfers(std::chrono::milliseconds limit);
  size_t transfersInFlight() const;

  // Inline answers.
  bool answerInlineQuery(const std::string& queryid, json& answer, uint32_t cache_time, bool is_personal,
                         const std::string& next_offset, const std::string& switch_pm_text,
                         const std::string& switch_om_parameter, bool send_switch_pm_text);
  void answerInlineQueryAsync(const std::string& queryid, const json& answer, uint32_t cache_time, bool is_personal,
                              const std::string& next_offset, const std::string& switch_pm_text,
                              const std::string& switch_om_parameter, bool send_switch_pm_text, Completion done = {});
  static json buildInlineQueryResultPhoto(const std::string& photourl, const std::string& thumburl,
                                          const std::string& id);

  // Chat actions.
  Message sendMessage(int64_t chatId, const std::string& msg, const json& markup);
  // The outcome's result is the sent message.
  void sendMessageAsync(int64_t chatId, const std::string& msg, const json& markup, Completion done = {});
  bool sendPhoto(int64_t chatId, const std::string& url);
  bool answerCallbackQuery(const std::string& id, const std::string& text, bool alert, int32_t cache_time,
                           const std::string& url);
  void answerCallbackQueryAsync(const std::string& id, const std::string& text, bool alert, int32_t cache_time,
                                const std::string& url, Completion done = {});
  bool deleteMessage(int64_t chatId, int64_t message_id);
  bool deleteMessage(const Message& m);

  // Percent-encodes one value for a form body or a query string.
  std::string escape(const std::string& in);

 private:
  friend class ManagerTestAccess;

  bool request(const std::string& url, json& result, const std::string& post, bool log);
  // Sends one request and collects its answer's body; false (see failure) when no whole answer came.
  bool transfer(const std::string& url, const std::string& post, std::string& body);
  // The long poll through the asynchronous transfers; the same contract as transfer.
  bool awaitPoll(const std::string& url, std::string& body);
  // What an ended transfer left in `failure`: true when a whole answer came, to be unwrapped. A
  // transport failure is a WARN line unless `warn` is false: the poll's caller reports its own.
  void configureHandle(void* handle);  // a libcurl easy handle
  // Applies `adjust` to every handle, those made later included.
  void adjustHandles(std::function<void(void*)> adjust);
  void makeRoom();
  void pin(const std::string& host, const std::string& port);
  bool testToken();
  void cleanup();
  std::string pollAddress();
  bool passUnparsable(const std::string& body);
  bool handleBatch(const json& batch);
  // Runs `route` with the errors of one update caught and logged; false when one was.
  bool guarded(const std::function<void()>& route);
  void processUpdate(const json& update);
  void processMessage(const json& jmsg);

  std::string BASEURL;
  const std::string proxy;
  User botuser;
  bool globalInitialised = false;  // libcurl's global state, set up by this client
  int64_t lastUpdate = 0;
  // Set by an answer to the poll that was not JSON: one update at a time until past this id.
  std::optional<int64_t> oneAtATimeThrough;
  size_t polled = 0;
  int64_t confirmedThrough = 0;  // what the last answered poll (or confirmation) confirmed
  std::vector<std::unique_ptr<Command>> commands;
  inlineHandlerFunc inlineHandler;
  callbackQueryFunc callbackQueryHandler;
  messageFunc messageHandler;
  std::map<Event::Id_t, eventHandler> handler;

  std::unique_ptr<TrustedCertificates> trusted;  // parsed once, so no later connection reads a file
  curl_slist* resolved = nullptr;
  std::function<bool()> pollInterrupt;
  Failure failure;
  std::function<void(void*)> adjustment;
  std::unique_ptr<Transfers> transfers;  // after what its handles' set-up uses, so it goes first
};

}  // namespace TelegramAPI
