// A delivery's way through the bot's webhook: the client's routing entry, the answer taken into the HTTP
// reply, and what is answered when an update can't be read or handled. The client runs in the library's
// run loop on a thread of its own against the emulator; the test posts to its socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Log.h"
#include "common/client.h"
#include "emulator.h"
#include "peer.h"
#include "telegram/inlinequery.h"
#include "telegram/runloop.h"
#include "webhook.h"
#include "webhooklistener.h"
#include "webhookreply.h"

// Its own namespace: the test's files are built as one unit.
namespace deliverytest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using webhooktest::Peer;

constexpr const char* SECRET = "delivery-secret";

// The client and the server log as they go; these tests read none of it.
class QuietLog : public testing::Environment {
 public:
  void SetUp() override {
    Log::init();
    Log::setConsoleLogLevel(Log::OFF);
  }
  void TearDown() override { Log::stop(); }
};
testing::Environment* const quiet = testing::AddGlobalTestEnvironment(new QuietLog);

std::string delivery(const std::string& body) {
  return std::string("POST /hook HTTP/1.1\r\nX-Telegram-Bot-Api-Secret-Token: ") + SECRET +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string inlineUpdate(const std::string& queryId, const std::string& text) {
  return json{{"update_id", 1},
              {"inline_query",
               {{"id", queryId}, {"from", {{"id", 1}, {"is_bot", false}, {"first_name", "T"}}}, {"query", text},
                {"offset", ""}}}}
      .dump();
}

// The bot's webhook on a free port; its inline handler answers every query, and throws after answering
// one whose text is "throw". It stops as the bot does: what has begun is answered first, for a while.
class Served {
 public:
  explicit Served(bool replyInResponse, WebhookServer::Limits limits = {}) : limits(limits) {
    api.start();
    config.url = "https://bot.example.com/hook";
    config.path = "/hook";
    config.secret = SECRET;
    config.replyInResponse = replyInResponse;
    const int listener = listenTcp("127.0.0.1", 0);
    port = boundPort(listener);
    std::promise<void> ready;
    thread = std::thread([this, listener, &ready] { run(listener, ready); });
    ready.get_future().get();
  }
  ~Served() {
    quit = true;
    thread.join();
  }
  // Asks for the stop; false when the loop still runs after `bound`.
  bool stopWithin(std::chrono::milliseconds bound) {
    quit = true;
    return ended.wait_for(bound) == std::future_status::ready;
  }

  // The answers' completions run on the loop's thread, once their reply is out.
  bool waitForCompletions(int n) {
    std::unique_lock lock(mu);
    return completed.wait_for(lock, 10s, [&] { return completions >= n; });
  }

  emulator::BotApi api;
  uint16_t port = 0;

 private:
  void run(int listener, std::promise<void>& ready) {
    TelegramAPI::Manager manager(api.token(), api.baseUrl());
    manager.setInlineQueryHandler([this](TelegramAPI::Manager* m, TelegramAPI::InlineQuery& query) {
      m->requestAsync("answerInlineQuery", json{{"inline_query_id", query.id}, {"results", json::array()}}.dump(),
                      [this](const TelegramAPI::Outcome&) {
                        std::lock_guard lock(mu);
                        ++completions;
                        completed.notify_all();
                      });
      if (query.query == "throw") throw std::runtime_error("the handler failed");
      return true;
    });
    TelegramAPI::RunLoop loop(manager);
    loop.setPolling(false);
    Webhook webhook(
        manager, config, listener,
        [&loop](int fd, short events, std::function<void(short)> on) { loop.watch(fd, events, std::move(on)); },
        [&loop](int fd) { loop.unwatch(fd); }, limits);
    loop.setHeartbeat(50ms, [&webhook] { webhook.tick(); });
    loop.stopWhen([this, &webhook] { return quit.load() && webhook.drained(); });
    ready.set_value();
    loop.run();
    done.set_value();
  }

  WebhookConfig config;
  const WebhookServer::Limits limits;
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  std::mutex mu;
  std::condition_variable completed;
  int completions = 0;
  std::atomic<bool> quit{false};
  std::thread thread;
};

// Catches the inline answer not carried by the reply (or carried without its method or parameters), sent
// as well as carried, its completion not run once the reply is out; a delivery that is not an update or
// whose handling failed answered 200, and the answer of a failed one lost.
TEST(WebhookDeliveryTest, TheInlineAnswerGoesBackInTheReply) {
  Served served(true);
  std::string id;
  served.api.queueInlineQuery("hello", 1001, &id);  // a live query for the emulator, delivered by hand
  Peer peer(served.port);
  ASSERT_TRUE(peer.send(delivery(inlineUpdate(id, "hello"))));
  const std::string answer = peer.answers();
  const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", 0), 0u) << answer;
  EXPECT_EQ(json::parse(body),
            (json{{"method", "answerInlineQuery"}, {"inline_query_id", id}, {"results", json::array()}}));
  EXPECT_EQ(served.api.count("answerInlineQuery"), 0u);  // the reply is the answer
  EXPECT_TRUE(served.waitForCompletions(1));

  struct Row {
    const char* name;
    std::string update;
    std::string statusLine;
  } rows[] = {
      {"not JSON", "{\"update_id\":", "HTTP/1.1 400 Bad Request"},
      {"not an object", "[1,2]", "HTTP/1.1 400 Bad Request"},
      // Copied while read, a file_size this deep once overflowed the stack.
      {"nested past the depth bound",
       R"({"update_id":4,"message":{"photo":[{"file_id":"a","file_size":)" + std::string(200000, '[') +
           std::string(200000, ']') + "}]}}",
       "HTTP/1.1 400 Bad Request"},
      {"no update_id", R"({"message":{}})", "HTTP/1.1 500 Internal Server Error"},
      {"a handler that throws", inlineUpdate("q-throw", "throw"), "HTTP/1.1 500 Internal Server Error"},
      {"a kind with no handler", R"({"update_id":3,"poll":{}})", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Peer other(served.port);
    ASSERT_TRUE(other.send(delivery(row.update)));
    EXPECT_EQ(other.answers().substr(0, row.statusLine.size()), row.statusLine);
  }
  // The failed one's answer went out on its own; the service will deliver the update again.
  ASSERT_TRUE(served.api.waitFor("answerInlineQuery", 1, 10s));
  EXPECT_EQ(served.api.requests("answerInlineQuery")[0].params.at("inline_query_id"), "q-throw");
}

// Catches a delivery whose only fault is a lone surrogate escape (which the service may send) logged as
// "not a JSON object", a delivery that is not JSON logged without what is wrong in it, and a line that
// shows a user's words.
TEST(WebhookDeliveryTest, ADeliveryThatIsNotJsonIsLoggedWithWhatIsWrong) {
  testsupport::LogCapture log;
  Served served(true);
  const std::string words = "private words";
  // An inline query whose text, as the JSON text has it, is `query`.
  auto withQuery = [](const std::string& query) {
    return R"({"update_id":1,"inline_query":{"id":"q","from":{"id":1,"is_bot":false,"first_name":"T"},"query":")" +
           query + R"(","offset":""}})";
  };
  struct Row {
    const char* name;
    std::string update;
    const char* is;
    const char* says;
  } rows[] = {
      {"a lone surrogate escape", withQuery(words + "\\ud83d"), "not valid JSON",
       "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
       "U+DC00..U+DFFF); answered 400"},
      {"a byte that is no UTF-8", withQuery(words + "\xff"), "not valid JSON", "invalid string: ill-formed UTF-8 byte); answered 400"},
      {"cut short in the text", withQuery(words).substr(0, 100), "not valid JSON",
       "invalid string: missing closing quote); answered 400"},
      {"nested past the limit", withQuery(words).insert(1, R"("a":)" + std::string(TelegramAPI::MAX_JSON_DEPTH, '[') + "0" +
                                                            std::string(TelegramAPI::MAX_JSON_DEPTH, ']') + ","),
       "not valid JSON", "nested deeper than"},
      {"an array", "[\"" + words + "\"]", "not a JSON object", "); answered 400"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log.clear();
    Peer peer(served.port);
    ASSERT_TRUE(peer.send(delivery(row.update)));
    EXPECT_EQ(peer.answers().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    const auto warnings = log.lines("WARN ");
    ASSERT_EQ(warnings.size(), 1u);
    const std::string is = std::string("a webhook delivery is ") + row.is + " (" + std::to_string(row.update.size());
    EXPECT_EQ(warnings[0].rfind(is + " bytes", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find(row.says), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[0].find(words), std::string::npos) << warnings[0];
  }
}

// Catches a stop held up by a request that its sender never finishes: what has begun gets a while, then
// the loop ends with that connection cut, well within the stop's bound. The request may take an hour
// here: only the stop's own limit ends it.
TEST(WebhookDeliveryTest, AStopWaitsForAHalfSentRequestOnlyAWhile) {
  WebhookServer::Limits limits;
  limits.head = limits.body = std::chrono::hours(1);
  Served served(false, limits);
  Peer peer(served.port);
  const std::string update = R"({"update_id":5,"poll":{}})";
  ASSERT_TRUE(peer.send(delivery(update)));  // the connection is taken before the stop
  const std::string first = peer.answers();
  ASSERT_EQ(first, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(peer.send(delivery(update).substr(0, 60)));
  const bool stopped = served.stopWithin(10s);
  if (!stopped) peer.close();  // the loop waits for it: this ends the wait
  EXPECT_TRUE(stopped) << "the stop waited for the request's end";
  if (stopped) {
    EXPECT_TRUE(peer.closedWithin(5s));
    EXPECT_EQ(peer.sent(), first);
  }
}

// Catches answers taken into the reply although reply_in_response is false.
TEST(WebhookDeliveryTest, WithoutReplyInResponseTheAnswerIsACallOfItsOwn) {
  Served served(false);
  std::string id;
  served.api.queueInlineQuery("hello", 1001, &id);
  Peer peer(served.port);
  ASSERT_TRUE(peer.send(delivery(inlineUpdate(id, "hello"))));
  EXPECT_EQ(peer.answers(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(served.api.waitFor("answerInlineQuery", 1, 10s));
  EXPECT_EQ(served.api.requests("answerInlineQuery")[0].status, 200);
}

// Catches a capture that takes a second call, a call of another method, or outlives its scope, and a
// method put into the parameters so that they are no longer one JSON object.
TEST(WebhookDeliveryTest, ACaptureTakesTheFirstCallOfItsMethodOnly) {
  emulator::BotApi api;
  api.start();
  TelegramAPI::Manager manager(api.token(), api.baseUrl());
  std::optional<ReplyCall> taken, empty;
  {
    ReplyCapture capture(manager, "answerInlineQuery");
    manager.requestAsync("answerInlineQuery", R"( {"inline_query_id":"a","results":[]})");
    manager.requestAsync("answerInlineQuery", R"({"inline_query_id":"b"})");
    manager.requestAsync("sendMessage", R"({"chat_id":1,"text":"t"})");
    taken = capture.take();
    EXPECT_FALSE(capture.take());
  }
  {
    ReplyCapture capture(manager, "setMyCommands");
    manager.requestAsync("setMyCommands", "{ }");
    empty = capture.take();
  }
  manager.requestAsync("answerInlineQuery", R"({"inline_query_id":"c"})");
  ASSERT_TRUE(manager.finishTransfers(10s));
  ASSERT_TRUE(taken);
  EXPECT_EQ(json::parse(taken->body), (json{{"method", "answerInlineQuery"}, {"inline_query_id", "a"}, {"results", json::array()}}));
  EXPECT_EQ(taken->post, R"( {"inline_query_id":"a","results":[]})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::parse(empty->body), (json{{"method", "setMyCommands"}}));
  std::vector<std::string> sent;
  for (const auto& r : api.requests("answerInlineQuery")) sent.push_back(r.params.at("inline_query_id"));
  std::sort(sent.begin(), sent.end());  // in flight together: either may arrive first
  EXPECT_EQ(sent, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(api.count("sendMessage"), 1u);
}

}  // namespace
}  // namespace deliverytest
