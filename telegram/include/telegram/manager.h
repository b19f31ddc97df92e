#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "callbackquery.h"
#include "command.h"
#include "event.h"
#include "exception.h"
#include "failure.h"
#include "inlinequery.h"
#include "json.h"
#include "message.h"
#include "user.h"

namespace TelegramAPI {

class Manager;
class Calls;
namespace botapi {
class Writer;
struct Update;
struct Message;
template <typename T>
class Box;
template <typename T>
struct Answer;
}  // namespace botapi
class Routing;
class LongPoll;
class RunLoop;

// The records a handler gets are complete types here: a handler is written against this header.
// What every handler returns: true when it handled the update, which goes no further; false to pass
// it on to the next route that matches it (the order is given at Manager's routing). An update that
// every matching handler passed on is dropped without a line: a handler saw it.
using inlineHandlerFunc = std::function<bool(Manager*, InlineQuery&)>;
using callbackQueryFunc = std::function<bool(Manager*, CallbackQuery&)>;
using messageFunc = std::function<bool(Manager*, Message&)>;
using eventHandler = std::function<void(Manager*, const Event*)>;
// A whole update as the service sent it, of any kind.
using updateFunc = std::function<bool(Manager*, const json&)>;
// A typed command's handler: the message, and its text after the command, leading blanks left out
// ("/start  a b" gives "a b").
using typedCommandFunc = std::function<bool(Manager*, const botapi::Message&, std::string_view args)>;

// What a hook that sees every update before routing (Manager::use) lets happen to it.
enum class UpdateFlow { Route, Stop };
using middlewareFunc = std::function<UpdateFlow(Manager*, const json& update)>;

// An update whose handling failed, as the error hook gets it.
struct UpdateError {
  const json& update;                // whole, as it came
  std::optional<int64_t> updateId;   // none when it has no readable one
  std::string kind;                  // its first member other than update_id, "(none)" without one
  std::string field;                 // the field that could not be read ("message.from.id"); empty
                                     // when the handling failed otherwise (a handler threw)
  std::string what;                  // the error, as the ERROR line gives it
};
using updateErrorFunc = std::function<void(Manager*, const UpdateError&)>;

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

// How long a call may take, for every call of a Manager that names no deadline of its own.
struct CallDeadlines {
  // An ordinary call, from its start to its answer's last byte; the constructor's getMe is one.
  std::chrono::milliseconds call{std::chrono::seconds(10)};
  // A call that uploads a file, and a download, have no total deadline: they fail (TIMED_OUT) once
  // no byte has moved either way for this long, the wait for the answer to an upload included.
  // libcurl measures over its last five seconds, so a stall after a fast start takes up to that
  // much longer to be seen.
  std::chrono::seconds stalled{30};
};
// One call's own bound on its whole time, instead of the Manager's: nothing for those.
using Deadline = std::optional<std::chrono::milliseconds>;

// Client of the Telegram Bot API for one bot token, used from one thread; there is no thread and
// no lock inside. It composes three parts: the transport and the calls; routing, which takes an
// update to its command, handler or listener whatever its source (handleUpdate); and the long-poll
// source (getUpdates). RunLoop (runloop.h) turns the poll into a program's loop.
//
// No call lets an exception out for anything the service or the network sends: an answer that is
// not the Bot API's (an HTML page, a truncated body, a result of the wrong shape) is a failed call,
// a MALFORMED failure, logged once at WARN like a transport failure. Exceptions are left for the
// caller's own mistakes (a callback text over 200 characters, results that are not valid UTF-8).
//
// Two ways to call the service:
// - Synchronous calls (the methods without "Async", and call) return when their request has ended.
//   They go one path, that of call, and are transfers like the others, over the same connections,
//   sent at once (past the limit and a rate limit's hold); while one waits, the others move on but
//   their completions wait for the next drive. A handler that makes one holds the update loop for
//   that round trip; once a run loop's stop is seen it gets a second more, then is abandoned.
// - Asynchronous calls return once their request is under way; up to `concurrency` requests (the
//   long poll included) are in flight at once, over connections that are kept and reused (HTTP/2
//   streams of one connection where the service offers it). Their completions run later on the
//   same thread, while getUpdates, finishTransfers or a further asynchronous call drives the
//   transfers; a completion may start further calls. When all `concurrency` are in flight, a new
//   call first drives the others until one has ended. After an asynchronous call was answered
//   with "retry_after", the asynchronous calls of that method into that chat ("chat_id"; of that
//   method, when it names no chat) wait until that time, as the service counts its limits per chat,
//   beside the `concurrency` in flight (as many again at most) rather than among them; other chats,
//   the answers to queries and the poll go on. The poll's own "retry_after" is its caller's (RunLoop
//   pauses for it).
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
  // environment's proxy variables are never read. deadlines bound the calls (both positive, else
  // Exception), the token's check with getMe here among them.
  Manager(const std::string& apitoken, const std::string& baseurl, const std::string& cafile = "",
          size_t concurrency = DEFAULT_CONCURRENCY, const std::string& proxy = "", CallDeadlines deadlines = {});
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  const User& getBotUser() const { return botuser; }
  // Why the last synchronous call, or the last getUpdates, failed: its outcome's failure, set when
  // it returned (calls that handlers make during getUpdates come before its own).
  const Failure& lastFailure() const { return last; }

  // Resolves the hosts this client connects to (the proxy's; the service's unless the proxy
  // resolves it) now and keeps using those addresses, for a process that is about to lose its name
  // resolver (a chroot). Throws NameNotResolved when a host can't be resolved.
  void keepResolvedAddresses();

  // Polling. getUpdates is one poll and the handling of its batch; false when the poll itself
  // failed (see lastFailure). The poll is one of the asynchronous transfers: answers still in
  // flight move on while it waits. It asks for the kinds of allowedUpdates(); the service keeps
  // that choice, so other kinds never arrive. An answer that is not JSON but holds updates makes
  // the next polls ask for one at a time until past them; one that is still not JSON alone is
  // skipped with an ERROR line.
  bool getUpdates();
  // How many updates the last poll's answer held: 0 after an empty answer or a failed poll.
  size_t lastPollSize() const { return polled; }
  // Confirms every update handled so far with one short poll that handles nothing, through the
  // asynchronous transfers, which move on meanwhile; nothing is sent when the last answered poll
  // confirmed them already. What has not ended after `limit` is abandoned. A confirmation that did
  // not get through is one WARN line naming its offset: those updates may come again.
  bool confirmUpdates(std::chrono::milliseconds limit = std::chrono::seconds(5));

  // Routing. Handlers are held by value; an empty callable removes one. An update goes first through
  // the hooks of use, in the order they were added, then to the first of its routes, each handler
  // passing it on to the next by returning false:
  // - a message: the registered Command named by one of its bot-command entities (which takes it
  //   whatever it returns), the typed command its text starts with (onCommand), the pinned-message
  //   event, the typed message handler (onUpdate(&botapi::Update::message, ...)), the message
  //   handler, the update handler;
  // - an inline or callback query: its typed handler, its handler, the update handler;
  // - any other kind: its typed handler, the update handler.
  // A query or another kind that none of its routes is registered for is one WARN line.
  //
  // A hook that sees every update before it is routed, in the order they came; Stop ends its
  // handling there (it is confirmed all the same). Several run in the order they were added.
  void use(middlewareFunc hook);
  // Gets every update whose handling failed (it could not be read, or a handler threw), with what its
  // ERROR line says; the line names the same id, kind and field (past the first few failures of one
  // poll's answer, the lines are a count). What the hook throws is one more ERROR line.
  void setUpdateErrorHandler(updateErrorFunc handler);
  // A typed command: a message whose text starts with "/name" or "/name@" and the bot's username
  // (any case), then a blank or its end. "/name@otherbot" is another bot's, and goes on to the
  // message handlers. `name` is as the Bot API allows, 1 to 32 of a-z, 0-9 and "_"; another throws
  // Exception. A second handler for one name replaces the first.
  void onCommand(const std::string& name, typedCommandFunc handler);
  bool setInlineQueryHandler(inlineHandlerFunc inlHandler);
  bool setCallbackQueryHandler(callbackQueryFunc cbHandler);
  // Gets every update that no other handler took (edited messages, chat members, ... and those the
  // handlers of its kind passed on), whole, instead of the WARN line such an update is otherwise.
  void setUpdateHandler(updateFunc handler);
  // Routes one update (an object with "update_id" and one kind) exactly as a polled one: the same
  // commands, handlers and listeners, the same lines. Nothing thrown leaves it: false when the update
  // could not be read or its handling threw, which is logged at ERROR. For updates from another
  // source than the poll (a webhook, a test).
  bool handleUpdate(const json& update);
  // The kinds the poll asks for, as its allowed_updates array: those set by setAllowedUpdates, else
  // those the registered commands, handlers and listeners need ("message", "inline_query",
  // "callback_query"). With an update handler and no kinds set, the empty array: the service's
  // default, every kind but "chat_member", "message_reaction" and "message_reaction_count"; every
  // kind by name when a typed handler (onUpdate) is for one of those. With nothing registered the poll
  // leaves the parameter out.
  json allowedUpdates() const;
  // The kinds to ask for, as the Bot API names them ("edited_message", "chat_member", ...); none
  // goes back to those of the registered handlers.
  void setAllowedUpdates(std::vector<std::string> kinds);

  // Commands, messages and events.
  bool registerCommand(std::unique_ptr<Command> _cmd);
  bool setMyCommands();
  bool setMessageHandler(messageFunc mHandler);
  void registerListener(Event::Id_t type, eventHandler eHandler);
  void fire(const Event* e);

  // Any Bot API method, synchronously: what the asynchronous calls give their completion. `post`
  // as for requestAsync. lastFailure() holds the same failure afterwards. A `deadline` bounds this
  // call whole (a TIMED_OUT failure once passed), an upload's too, instead of the Manager's limits.
  Outcome call(const std::string& method, const std::string& post = "", Deadline deadline = {});

  // Any Bot API method as a value of the generated layer, e.g.
  // call(botapi::SendMessage{.chat_id = id, .text = "hi"}): its body written straight from the value,
  // as JSON, or as multipart/form-data when it carries a file to upload (a path is read now). The
  // answer holds the typed result or the failure, as lastFailure() does afterwards; a result of
  // another shape is a MALFORMED failure. With `done`, asynchronously: its completion gets the answer.
  // `deadline` as for the call above. Defined in telegram/typedcalls.h, which a program that makes
  // these calls includes.
  template <typename M>
    requires requires { M::kName; typename M::Result; }
  botapi::Answer<typename M::Result> call(const M& method, Deadline deadline = {});
  template <typename M>
    requires requires { M::kName; typename M::Result; }
  void call(const M& method, std::function<void(const botapi::Answer<typename M::Result>&)> done,
            Deadline deadline = {});
  // A typed handler for one kind of update, named by its member of botapi::Update, e.g.
  // onUpdate(&botapi::Update::edited_message, ...). It comes before the handlers above for its kind,
  // after the commands for a message (the order under Routing above); the poll then asks for its kind. An empty handler removes it. Defined in telegram/typedcalls.h.
  template <typename T>
  void onUpdate(botapi::Box<T> botapi::Update::*kind,
                std::type_identity_t<std::function<bool(Manager*, const T&)>> handler);

  // A file of the service's, by getFile's file_path, into memory: nothing when it could not be had
  // (see lastFailure) or holds more than `maxBytes`. The token, which its address holds, is never
  // logged: a failure is one WARN line naming the path.
  std::optional<std::string> download(const std::string& filePath, size_t maxBytes);
  // The same into `toFile` as it arrives, written whole or not at all (a failure to write it is a
  // TRANSPORT failure).
  bool download(const std::string& filePath, const std::string& toFile, size_t maxBytes);
  // The first one asynchronously: `done` gets the file, or nothing and why, as an asynchronous
  // call's completion gets its outcome (lastFailure stays as it was); a path that is not one of the
  // service's is refused at once, before this returns.
  using DownloadDone = std::function<void(std::optional<std::string>& content, const Failure& failure)>;
  void downloadAsync(const std::string& filePath, size_t maxBytes, DownloadDone done);

  // Asynchronous calls. `method` and `post` are as for the synchronous calls: the method path and
  // the parameters as the text of one JSON object (empty for none). Refusals are not logged; a
  // transport failure or an answer that is not the Bot API's is logged once at WARN. Whatever the
  // completion throws is logged at ERROR and goes no further. `deadline` as for call; a diverted call
  // has the divert's.
  void requestAsync(const std::string& method, const std::string& post, Completion done = {}, Deadline deadline = {});
  // While set, an asynchronous call that `divert` returns true for is not sent: `divert` has taken
  // it, and its completion, which it must run once. For a webhook, whose HTTP reply carries a call.
  using CallDivert = std::function<bool(const std::string& method, const std::string& post, Completion& done)>;
  void setCallDivert(CallDivert divert);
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

  // Chat actions. A callback query's text may hold 200 characters as the service counts them (UTF-16
  // units); a longer one throws Exception "Text to long (max 200)" before anything is sent.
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
  friend class RunLoop;

  // The one synchronous path: call and every typed method go through it, lastFailure is its view.
  Outcome perform(const std::string& method, const std::string& post, bool log, Deadline deadline = {});
  // The generated layer's calls, from their written body.
  Outcome perform(std::string_view method, botapi::Writer& body, Deadline deadline);
  void performAsync(std::string_view method, botapi::Writer& body, Completion done, Deadline deadline);
  // A typed result that can't be read from the answer: a MALFORMED failure, logged.
  void resultNotRead(Outcome& outcome, std::string_view method, const std::string& why, bool sync);
  void setKindHandler(const std::string& kind, updateFunc handler, std::vector<std::string> everyKind);
  // A synchronous call whose result must be a boolean, as most methods give.
  bool performForBool(const std::string& method, const std::string& post);
  bool request(const std::string& url, json& result, const std::string& post, bool log);
  void testToken();
  // Applies `adjust` to every libcurl handle, those made later included.
  void adjustHandles(std::function<void(void*)> adjust);
  int64_t lastUpdate() const;

  User botuser;
  Failure last;
  size_t polled = 0;
  CallDivert divert;
  std::unique_ptr<Routing> routing;
  std::unique_ptr<LongPoll> polling;
  std::unique_ptr<Calls> calls;  // last, so that it goes first: no completion outlives the rest
};

}  // namespace TelegramAPI
