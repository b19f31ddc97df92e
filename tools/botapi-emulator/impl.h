// The emulator's state and the parts that act on it; each part lives in the file named beside it.
// Internal to the emulator.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "answer.h"
#include "emulator.h"
#include "testcert.h"
#include "validation.h"

namespace emulator {

struct BotApi::Impl {
  explicit Impl(Options o, BotApi& owner);

  // ---- the server and its life (emulator.cpp)
  Options opt;
  BotApi& owner;  // for the /control/ interface
  int64_t botId = 0;
  TestCertificates made;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  std::atomic<size_t> accepted{0};
  mutable std::mutex mu;  // guards everything below
  bool stopping = false;
  bool started = false;

  // ---- routes: from an HTTP request to the method that answers it (routes.cpp)
  void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
  // nullopt: the connection is to close without an answer.
  std::optional<detail::Answer> answerFor(Request& rec, const std::string& type,
                                          const std::vector<detail::Part>& parts);
  // The method's answer to these parameters; 404 for a method it does not know.
  detail::Answer callMethod(const std::string& method, const detail::Params& p);

  // ---- the update queue and the long poll (longpoll.cpp)
  mutable std::condition_variable updatesCv;  // updates queued, a newer poll, stop
  std::vector<json> pending;                  // ascending update_id
  int64_t nextUpdateId = 1;
  int64_t newestId = 0;  // of the update queued last
  int64_t confirmed = 0;
  json allowed;  // the last allowed_updates list given; null = none yet
  uint64_t pollTicket = 0;
  int polling = 0;
  std::map<std::string, std::chrono::steady_clock::time_point> liveQueries;  // id -> when queued
  uint64_t queryCounter = 0;
  std::string lastQueryId;
  int64_t queueLocked(json update);
  detail::Answer getUpdates(const detail::Params& p);

  // ---- the other methods (methods.cpp)
  int64_t nextMessageId = 1;
  std::map<int64_t, std::string> messages;  // message_id -> chat key
  json commands = json::array();
  json botUser() const;
  json newMessage(const json& chat, const std::string& key);  // takes mu
  detail::Answer getMe(const detail::Params& p);
  detail::Answer setMyCommands(const detail::Params& p);
  detail::Answer getMyCommands(const detail::Params& p);
  detail::Answer answerInlineQuery(const detail::Params& p);
  detail::Answer sendMessage(const detail::Params& p);
  detail::Answer sendPhoto(const detail::Params& p);
  detail::Answer answerCallbackQuery(const detail::Params& p);
  detail::Answer deleteMessage(const detail::Params& p);

  // ---- files sent, found by getFile and downloaded (files.cpp)
  std::map<std::string, std::string> files;      // file_path -> content
  std::map<std::string, std::string> filePaths;  // file_id -> file_path
  void keepFile(const std::string& fileId, const std::string& content);  // takes mu
  detail::Answer getFile(const detail::Params& p);
  detail::Answer fileDownload(const std::string& path);  // "/file/bot<token>/<file_path>"

  // ---- the webhook methods (webhook.cpp)
  struct Webhook {
    std::string url;
    int64_t maxConnections;
    std::string secret;  // "" = no secret token
  };
  std::optional<Webhook> webhook;
  detail::Answer setWebhook(const detail::Params& p);
  detail::Answer deleteWebhook(const detail::Params& p);
  detail::Answer getWebhookInfo(const detail::Params& p);

  // ---- posting updates to the webhook (webhookdelivery.cpp)
  struct Retry {
    int failures = 0;
    std::chrono::steady_clock::time_point notBefore;
  };
  std::string webhookTarget;   // stands for the webhook's scheme, host and port; "" = nothing is delivered
  std::set<int64_t> posting;   // ids of the updates being posted
  std::map<int64_t, Retry> retries;
  int64_t lastErrorDate = 0;   // Unix time of the last failed delivery, 0 = none
  std::string lastErrorMessage;
  std::deque<Delivery> deliveryLog;               // the latest Options::maxRecorded
  size_t deliveriesEnded = 0;
  std::vector<std::thread> deliverers;            // one per connection, max_connections of them at work
  std::set<httplib::Client*> clients;             // of the deliverers, cut off by stop
  // The deliverers wait on updatesCv: an update queued, a webhook or a target set, stop.
  void startDeliverers();                         // caller holds mu
  void deliverFrom(size_t slot);                  // a deliverer's life
  void stopDeliverers();
  void executeReply(const std::string& url, const httplib::Result& result);

  // ---- faults: canned answers, holds, delays and closed connections (faults.cpp)
  struct Canned {
    std::string method;  // lower case; "" = any
    Fault fault;
  };
  std::vector<Canned> canned;
  std::chrono::milliseconds delay{0};
  std::string delayed;          // lower case: the method whose answers the delay holds; "" = every method
  std::optional<size_t> rate;   // bytes a second of the answers' bodies; none = at once
  std::string rated;            // lower case: whose answers go at that rate; "" = every method
  std::optional<size_t> rateFor(const std::string& method) const;  // caller holds mu
  // Sets `res` to send `a`'s body at `bytesPerSecond`.
  void trickle(httplib::Response& res, const detail::Answer& a, size_t bytesPerSecond);
  std::set<std::string> holds;  // lower-case method names; "" = every method
  struct Held {
    std::string method;  // lower case
    bool released = false;
  };
  std::list<Held> held;                    // answers waiting for releaseAnswers
  mutable std::condition_variable heldCv;  // a release, stop
  int closeEvery = 0;
  uint64_t answers = 0;
  int dropEvery = 0;
  std::string dropMethod;                                               // lower case; "" = every method
  uint64_t dropCalls = 0;                                               // requests of dropMethod since setDropEvery
  std::optional<detail::Answer> takeCanned(const std::string& method);  // takes mu
  bool takeDrop(const std::string& method);                             // takes mu
  // Waits while answers of `method` are held, then for the delay. The caller holds mu through `lock`.
  void holdAnswer(std::unique_lock<std::mutex>& lock, const std::string& method);
  bool closeAfterAnswer();  // caller holds mu

  // ---- recording: what was received and answered (recording.cpp)
  mutable std::condition_variable requestsCv;  // a request received or answered, a poll held
  std::deque<Request> log;
  std::map<std::string, size_t> counts;               // lower-case method -> requests answered
  std::map<std::string, size_t> received;             // lower-case method -> requests received, answered or not
  void recordArrival(const std::string& method);      // caller holds mu
  void record(Request rec, const detail::Answer& a);  // caller holds mu
  void recordDropped(Request rec);                    // caller holds mu; counts as received, not answered
};

}  // namespace emulator
