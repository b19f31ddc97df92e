// A local stand-in for Telegram's Bot API service, for tests, the demo and benchmarks.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace emulator {

using json = nlohmann::json;

// One request as received, with what was answered.
struct Request {
  std::string method;      // Bot API method name as written in the path ("" when the path is not a Bot API one)
  std::string httpMethod;  // "GET" / "POST"
  std::string path;        // full path, /bot<token>/<method>
  std::map<std::string, std::string> params;  // query and body merged, first occurrence wins, query first
  std::map<std::string, std::string> query;   // query string only
  std::map<std::string, std::string> form;    // body only (form, JSON or multipart bodies)
  std::multimap<std::string, std::string> headers;
  std::string body;         // raw body (empty for multipart bodies, whose parts land in `form`)
  int status = 0;           // 0: the connection was closed without an answer (setDropEvery)
  std::string answer;       // the body sent; only its first MiB when it was longer
  uint64_t connection = 0;  // which connection it came on: 1 for the first one accepted, then 2, ...
  bool inReply = false;     // a method call read from the reply to a webhook delivery (connection 0)
  // When the request came in and when its answer was recorded (after any setDelay hold).
  std::chrono::steady_clock::time_point arrived, answered;
};

// A canned answer for the next `times` calls of a method ("" = any method).
struct Fault {
  int status = 500;
  std::string body;  // sent as is: may be HTML or not JSON at all
  std::string contentType = "application/json";
  int times = 1;                                      // -1 = until cleared
  std::multimap<std::string, std::string> headers{};  // sent besides, e.g. the Location of a 302
};

// One post of an update to the webhook, as it ended.
struct Delivery {
  int64_t updateId = 0;
  int status = 0;         // the webhook's HTTP status; 0 when no answer came
  std::string error;      // "" after a 2xx, else what getWebhookInfo reports as last_error_message
  std::string reply;      // the answer's body
  std::multimap<std::string, std::string> headers;  // what the delivery was sent with
  std::chrono::steady_clock::time_point started, ended;
};

struct Options {
  std::string token = "123456:TEST-token_abc";
  bool https = false;
  // PEM server certificate (chain) and key for https: files, or the PEM text itself.
  // With https and neither given, test certificates are made; see BotApi::caPem().
  std::string certFile, keyFile;
  std::string certPem, keyPem;
  std::string botUsername = "quorvel_test_bot";
  int port = 0;          // 0 = ephemeral
  bool control = false;  // serve the /control/ interface (the program turns it on)
  // Answers to an inline query later than this are refused as the service does (about 10 s); 0 = never.
  std::chrono::milliseconds queryLifetime{0};
  // Requests kept for requests(); older ones are dropped (waitFor still counts them). 0 = all.
  size_t maxRecorded = 100'000;
  // The pause before a failed delivery to the webhook is tried again; it doubles with each failure of the
  // same update, up to 64 times this.
  std::chrono::milliseconds webhookRetry{1000};
  // The CA (a PEM file) that an https:// webhook target's certificate must chain to; "" = the system's CAs.
  std::string webhookCaFile;
};

class BotApi {
 public:
  explicit BotApi(Options options = {});
  ~BotApi();  // stops and joins
  BotApi(const BotApi&) = delete;
  BotApi& operator=(const BotApi&) = delete;

  // Binds 127.0.0.1, serves from a thread and returns once connections are accepted. Throws on failure.
  void start();
  void stop();  // final: a stopped emulator cannot be started again
  int port() const;
  std::string baseUrl() const;  // "http[s]://127.0.0.1:<port>/bot"; the token and "/" follow
  const std::string& token() const;
  std::string caPem() const;  // the CA of certificates made by the emulator itself, else ""

  // Updates. queueUpdate sets "update_id" when absent (next id, from 1) and returns the id; the ids go
  // on after the latest one queued.
  int64_t queueUpdate(json update);
  // The next update queued without an "update_id" gets this id, also when it is lower than every id before
  // (the service picks a new start after a week without updates).
  void setNextUpdateId(int64_t id);
  // A full inline_query update with a fresh live query id (also stored into *queryId when given).
  int64_t queueInlineQuery(const std::string& text, int64_t fromId = 1001, std::string* queryId = nullptr);
  // A full message update; a text starting with "/" gets a bot_command entity over its first word.
  int64_t queueMessage(const std::string& text, int64_t chatId = 1001);
  std::string lastInlineQueryId() const;  // id of the latest query made by queueInlineQuery
  void expireInlineQueries();             // every live query becomes too old to answer
  // The offset of the latest getUpdates that confirmed updates. An offset more than 10 past the newest
  // update queued is "in the future": that poll answers from the oldest unconfirmed update and confirms nothing.
  int64_t confirmedOffset() const;
  size_t pendingUpdates() const;
  // Waits until a getUpdates is being held open (a client is polling).
  bool waitForPoll(std::chrono::milliseconds timeout) const;
  // The last allowed_updates list a client gave getUpdates (null before any). It stays in force for polls that
  // give none; an empty list means the service's default (every kind but chat_member, message_reaction and
  // message_reaction_count). Updates of other kinds are dropped, not delivered; an update of a kind the
  // service does not know is always delivered, so that tests can send odd ones.
  json allowedUpdates() const;

  // Webhook deliveries. While a webhook is set (setWebhook) and a target stands for its host, every update is
  // posted to the target followed by the webhook's path and query: JSON, with the secret token's header, at
  // most max_connections at once, a failure tried again after a growing pause, a 2xx ending it. A reply that
  // is a JSON object with "method" is executed as a call of that method (recorded with inReply). The target
  // is "http://127.0.0.1:8081" or "https://127.0.0.1:8443", whose certificate is checked against
  // Options::webhookCaFile (a failed check is a failed delivery); "" (the default) delivers nothing: updates
  // then wait, and the emulator never posts to the addresses it is given. Throws on another scheme.
  void setWebhookTarget(const std::string& target);
  std::vector<Delivery> deliveries() const;
  // Waits until `count` deliveries have ended, well or not.
  bool waitForDeliveries(size_t count, std::chrono::milliseconds timeout) const;

  // What was received. Method names compare case-insensitively.
  std::vector<Request> requests() const;
  std::vector<Request> requests(const std::string& method) const;
  bool waitFor(const std::string& method, size_t count, std::chrono::milliseconds timeout) const;
  // Waits until that many requests of method have arrived, before their answers (held or delayed) go out.
  bool waitForReceived(const std::string& method, size_t count, std::chrono::milliseconds timeout) const;
  size_t count(const std::string& method) const;  // answered requests of method, also those no longer kept
  void clearRequests();
  size_t connections() const;  // TCP connections accepted so far

  // Faults. Canned answers are used in the order they were added.
  void addFault(const std::string& method, Fault fault);
  void clearFaults();  // also clears delay, answer rate, close-every and drop-every
  // Every answer, or only those to `method`, is held this long.
  void setDelay(std::chrono::milliseconds delay, const std::string& method = "");
  // The body of every answer, or only of those to `method` (a file's download has the method ""), goes
  // out at this many bytes a second, a tenth of a second's worth at a time, after its head at once;
  // at 0 none of it goes until the emulator stops. Such an answer keeps its connection open.
  void setAnswerRate(size_t bytesPerSecond, const std::string& method = "");
  // From now on answers to requests of method ("" = every method) wait, each without holding the others,
  // until releaseAnswers. The request itself has been acted on (a held getUpdates has confirmed its
  // offset); only its answer waits. waitForReceived tells when they arrived. Stopping releases everything
  // (their connections may be cut before the answer is out).
  void holdAnswers(const std::string& method);
  // Ends the hold of that name and sends every waiting answer of method; "" ends every hold and sends every
  // waiting answer.
  void releaseAnswers(const std::string& method);
  void setCloseEvery(int n);  // close the connection after every n-th answer; 0 = never
  // Every n-th request of method ("" = any) from now on is read and not acted on: its connection closes
  // without a byte of answer, as when a front in between reloads; 0 = never. It counts as received (its
  // record has status 0), not as answered. Its connection is cut when an answer to it would go out: after
  // any hold and delay.
  void setDropEvery(int n, const std::string& method = "");
  void setTooManyRequests(const std::string& method, int retryAfter, int times = 1);
  // parameters: e.g. {"migrate_to_chat_id": -100123}; null for none.
  void setRefusal(const std::string& method, int errorCode, const std::string& description, int times = 1,
                  const json& parameters = nullptr);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace emulator
