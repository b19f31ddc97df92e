// The webhook methods as bot frameworks meet them at start (set, refused polls, info, deleted), and the
// updates posted to a webhook as the service posts them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "testcert.h"

namespace emutest {
namespace {

using namespace std::chrono_literals;
using WebhookTest = BotApiTest;

const json kWebhookActive{
    {"ok", false},
    {"error_code", 409},
    {"description",
     "Conflict: can't use getUpdates method while webhook is active; use deleteWebhook to delete the webhook first"}};

// Catches addresses the service refuses being taken as webhooks, or the reverse.
TEST_F(WebhookTest, SetWebhookTakesOnlyHttpsOnTheServicePorts) {
  const std::string set = "";
  const std::string notHttps = "Bad Request: bad webhook: An HTTPS URL must be provided for webhook";
  const std::string badPort = "Bad Request: bad webhook: Webhook can be set up only on ports 80, 88, 443 or 8443";
  const std::string noHost = "Bad Request: bad webhook: Failed to resolve host: Name or service not known";
  struct Row {
    const char* name;
    std::string url;
    std::string refusal;
  } rows[] = {
      {"https", "https://example.org/hook", set},
      {"https in capitals, port 8443", "HTTPS://example.org:8443/hook?x=1", set},
      {"user part and port 88", "https://u:p@example.org:88", set},
      {"IPv6 literal", "https://[2001:db8::1]/hook", set},
      {"http", "http://example.org/hook", notHttps},
      {"no scheme", "example.org/hook", notHttps},
      {"port 8080", "https://example.org:8080/hook", badPort},
      {"IPv6 literal, port 8444", "https://[2001:db8::1]:8444/", badPort},
      {"no host", "https:///hook", noHost},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json j = call("setWebhook", "url=" + enc(row.url));
    if (row.refusal.empty()) {
      EXPECT_EQ(j, (json{{"ok", true}, {"result", true}, {"description", "Webhook was set"}}));
      EXPECT_EQ(call("getWebhookInfo")["result"]["url"], row.url);
      call("deleteWebhook");
    } else {
      EXPECT_EQ(j, (json{{"ok", false}, {"error_code", 400}, {"description", row.refusal}}));
      EXPECT_EQ(call("getWebhookInfo")["result"]["url"], "");
    }
  }
}

// Catches a webhook that does not stop polling (a poll held when it is set included), info that is not the
// service's, updates lost or kept against drop_pending_updates, and a poll refused after deleteWebhook.
TEST_F(WebhookTest, AWebhookHoldsUpdatesBackFromPollsUntilDeleted) {
  auto result = [](const std::string& description) {
    return json{{"ok", true}, {"result", true}, {"description", description}};
  };
  api.queueMessage("before");
  EXPECT_EQ(
      client.get(url("getWebhookInfo")).json(),
      (json{{"ok", true}, {"result", {{"url", ""}, {"has_custom_certificate", false}, {"pending_update_count", 1}}}}));
  EXPECT_EQ(client.get(url("deleteWebhook")).json(), result("Webhook is already deleted"));

  auto held = std::async(std::launch::async, [this] { return Client().get(url("getUpdates?offset=2&timeout=30")); });
  ASSERT_TRUE(api.waitForPoll(10s));
  const json hook{{"url", "https://example.org/hook"},
                  {"max_connections", 100},
                  {"allowed_updates", {"message"}},
                  {"drop_pending_updates", false}};
  EXPECT_EQ(client.post(url("setWebhook"), hook.dump(), "application/json").json(), result("Webhook was set"));
  EXPECT_EQ(held.get().json(), kWebhookActive);
  EXPECT_EQ(call("getUpdates"), kWebhookActive);
  EXPECT_EQ(call("setWebhook", "url=" + enc("https://example.org/hook")), result("Webhook is already set"));
  api.queueMessage("while set");
  EXPECT_EQ(call("getWebhookInfo")["result"], (json{{"url", "https://example.org/hook"},
                                                    {"has_custom_certificate", false},
                                                    {"pending_update_count", 1},
                                                    {"max_connections", 40},
                                                    {"allowed_updates", {"message"}}}));

  EXPECT_EQ(call("deleteWebhook"), result("Webhook was deleted"));
  json updates = call("getUpdates");
  ASSERT_EQ(updates["result"].size(), 1u) << updates;  // the held poll confirmed the first
  EXPECT_EQ(updates["result"][0]["message"]["text"], "while set");

  // Dropping what waits, on setting and on deleting, a typed JSON boolean or a form's "true".
  api.queueMessage("dropped on setting");
  EXPECT_EQ(
      client
          .post(url("setWebhook"), R"({"url":"https://example.org/b","drop_pending_updates":true})", "application/json")
          .json()["ok"],
      true);
  EXPECT_EQ(call("getWebhookInfo")["result"]["pending_update_count"], 0);
  api.queueMessage("dropped on deleting");
  EXPECT_EQ(call("deleteWebhook", "drop_pending_updates=true"), result("Webhook was deleted"));
  EXPECT_EQ(call("getUpdates")["result"], json::array());
  // An empty address deletes as deleteWebhook does.
  call("setWebhook", "url=" + enc("https://example.org/c"));
  EXPECT_EQ(call("setWebhook", "url="), result("Webhook was deleted"));
  EXPECT_EQ(call("getUpdates")["ok"], true);
}

// Catches a secret token the service refuses being taken, or the reverse.
TEST_F(WebhookTest, SetWebhookTakesSecretTokensOfTheServiceAlphabet) {
  const std::string refused = "Bad Request: secret token contains unallowed characters";
  struct Row {
    const char* name;
    std::string secret;
    bool taken;
  } rows[] = {
      {"letters, digits, _ and -", "Az09_-", true}, {"one character", "x", true},
      {"256 characters", std::string(256, 's'), true}, {"257 characters", std::string(257, 's'), false},
      {"a blank", "a b", false},                    {"a dot", "a.b", false},
      {"not ASCII", "\xc3\xa9", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json j = call("setWebhook", "url=" + enc("https://example.org/hook") + "&secret_token=" + enc(row.secret));
    EXPECT_EQ(j["ok"], row.taken) << j;
    if (!row.taken) {
      EXPECT_EQ(j["description"], refused);
    }
    call("deleteWebhook");
  }
}

// A webhook's host in the test: answers each post as `answer` says (200 and no body by default), and keeps
// what it was sent. While closed, posts wait in the handler until it opens. Given a certificate and its key
// (PEM files) it serves HTTPS.
class Receiver {
 public:
  struct Post {
    std::string path, body, secret, contentType;
  };
  using Answer = std::function<std::pair<int, std::string>(const Post&)>;

  Receiver() : Receiver(std::make_unique<httplib::Server>(), "http") {}
  Receiver(const std::string& certFile, const std::string& keyFile)
      : Receiver(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str()), "https") {}
  ~Receiver() {
    setOpen(true);
    server_->stop();
    thread_.join();
  }
  std::string target() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  void setOpen(bool open) {
    std::lock_guard lock(mu_);
    open_ = open;
    cv_.notify_all();
  }
  bool waitForPosts(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return posts_.size() >= n; });
  }
  std::vector<Post> posts() {
    std::lock_guard lock(mu_);
    return posts_;
  }
  int maxInFlight() {
    std::lock_guard lock(mu_);
    return maxInFlight_;
  }

  Answer answer;  // set before the first post

 private:
  Receiver(std::unique_ptr<httplib::Server> server, std::string scheme)
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Post post{req.target, req.body, req.get_header_value("X-Telegram-Bot-Api-Secret-Token"),
                req.get_header_value("Content-Type")};
      {
        std::unique_lock lock(mu_);
        posts_.push_back(post);
        maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
        --inFlight_;
      }
      auto [status, body] = answer ? answer(post) : std::pair<int, std::string>{200, ""};
      res.status = status;
      if (!body.empty()) res.set_content(body, "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Post> posts_;
  bool open_ = true;
  int inFlight_ = 0, maxInFlight_ = 0;
};

class DeliveryTest : public BotApiTest {
 protected:
  static emulator::Options quickRetries() {
    emulator::Options o;
    o.webhookRetry = 50ms;
    return o;
  }
  DeliveryTest() : BotApiTest(quickRetries()) {}
  void SetUp() override {
    BotApiTest::SetUp();
    api.setWebhookTarget(receiver.target());
  }
  // The receiver waits for kept-alive connections to close before it goes: the emulator's go first.
  void TearDown() override { api.stop(); }

  json setWebhook(const json& params) {
    return client.post(url("setWebhook"), params.dump(), "application/json").json();
  }
  json info() { return call("getWebhookInfo")["result"]; }

  Receiver receiver;
};

// Catches an update posted without its secret, to the wrong path, as other JSON than the update or not at
// all; a method call in the reply not executed (or executed when the reply is not a call); a delivered
// update left pending; and deliveries that go on after deleteWebhook.
TEST_F(DeliveryTest, PostsEachUpdateAndExecutesTheCallInTheReply) {
  receiver.answer = [](const Receiver::Post& post) -> std::pair<int, std::string> {
    json update = json::parse(post.body);
    if (update.contains("inline_query"))
      return {200, json{{"method", "answerInlineQuery"},
                        {"inline_query_id", update["inline_query"]["id"]},
                        {"results", {{{"type", "article"}, {"id", "1"}, {"title", "t"}, {"message_text", "m"}}}}}
                       .dump()};
    if (update["message"]["text"] == "/start") return {200, R"({"method":"sendMessage","chat_id":7,"text":"hi"})"};
    return {200, ""};  // a plain 200 carries no call
  };
  ASSERT_EQ(setWebhook({{"url", "https://bot.example.org/quorvel?k=1"}, {"secret_token", "s3cret_-"}})["ok"], true);
  const int64_t query = api.queueInlineQuery("hello");
  const int64_t start = api.queueMessage("/start", 7);
  const int64_t plain = api.queueMessage("just text");
  ASSERT_TRUE(api.waitForDeliveries(3, 10s));

  std::vector<int64_t> posted;
  for (const Receiver::Post& post : receiver.posts()) {
    EXPECT_EQ(post.path, "/quorvel?k=1");
    EXPECT_EQ(post.secret, "s3cret_-");
    EXPECT_EQ(post.contentType, "application/json");
    posted.push_back(json::parse(post.body)["update_id"].get<int64_t>());
  }
  std::sort(posted.begin(), posted.end());
  EXPECT_EQ(posted, (std::vector<int64_t>{query, start, plain}));
  for (const emulator::Delivery& d : api.deliveries()) EXPECT_EQ(d.status, 200);

  auto answers = api.requests("answerInlineQuery");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].inReply);
  EXPECT_EQ(answers[0].status, 200) << answers[0].answer;
  // The call in the reply answered the query: the bot cannot answer it a second time.
  EXPECT_EQ(call("answerInlineQuery", "inline_query_id=" + api.lastInlineQueryId())["ok"], false);
  auto sent = api.requests("sendMessage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].params.at("text"), "hi");
  EXPECT_EQ(api.requests().size(), 4u);  // setWebhook and the two calls: the plain 200 made none
  EXPECT_EQ(info()["pending_update_count"], 0);
  EXPECT_FALSE(info().contains("last_error_message"));

  call("deleteWebhook");
  api.queueMessage("after");
  EXPECT_EQ(call("getUpdates")["result"].size(), 1u);
  EXPECT_EQ(api.deliveries().size(), 3u);
}

// Catches a failed delivery not tried again, tried again at once instead of after a pause that grows, an
// error getWebhookInfo does not report, and the update lost or delivered twice once it gets through.
TEST_F(DeliveryTest, AFailedDeliveryIsTriedAgainAfterAGrowingPause) {
  std::atomic<int> answered{0};
  receiver.answer = [&](const Receiver::Post&) -> std::pair<int, std::string> {
    return {++answered <= 3 ? 502 : 200, ""};
  };
  ASSERT_EQ(setWebhook({{"url", "https://bot.example.org/hook"}, {"max_connections", 1}})["ok"], true);
  receiver.setOpen(false);
  const int64_t id = api.queueMessage("again");
  ASSERT_TRUE(receiver.waitForPosts(1, 10s));
  receiver.setOpen(true);
  ASSERT_TRUE(api.waitForDeliveries(1, 10s));
  json failing = info();
  EXPECT_EQ(failing["pending_update_count"], 1);
  EXPECT_EQ(failing["last_error_message"], "Wrong response from the webhook: 502 Bad Gateway");
  EXPECT_GT(failing["last_error_date"].get<int64_t>(), 0);

  ASSERT_TRUE(api.waitForDeliveries(4, 10s));
  auto tries = api.deliveries();
  ASSERT_EQ(tries.size(), 4u);
  for (size_t i = 0; i < tries.size(); ++i) {
    EXPECT_EQ(tries[i].updateId, id);
    EXPECT_EQ(tries[i].status, i < 3 ? 502 : 200);
    if (i > 0) {
      EXPECT_GE(tries[i].started - tries[i - 1].ended, 50ms * (1 << (i - 1))) << "try " << i;
    }
  }
  EXPECT_EQ(info()["pending_update_count"], 0);
  EXPECT_EQ(receiver.posts().size(), 4u);

  // Nothing listening: the connection's refusal is the error.
  api.setWebhookTarget("http://127.0.0.1:1");
  api.queueMessage("nobody");
  ASSERT_TRUE(api.waitForDeliveries(5, 10s));
  EXPECT_EQ(info()["last_error_message"], "Connection refused");
}

// Catches more posts at once than max_connections, or fewer than it allows.
TEST_F(DeliveryTest, PostsAtMostMaxConnectionsAtOnce) {
  receiver.setOpen(false);
  ASSERT_EQ(setWebhook({{"url", "https://bot.example.org/hook"}, {"max_connections", 3}})["ok"], true);
  for (int i = 0; i < 10; ++i) api.queueMessage("m" + std::to_string(i));
  ASSERT_TRUE(receiver.waitForPosts(3, 10s));
  EXPECT_FALSE(receiver.waitForPosts(4, 300ms));  // the three held take every connection
  receiver.setOpen(true);
  ASSERT_TRUE(api.waitForDeliveries(10, 10s));
  EXPECT_EQ(receiver.maxInFlight(), 3);
  EXPECT_EQ(receiver.posts().size(), 10u);
}

// Catches an https:// target refused or posted to in the clear, and a certificate the given CA does not vouch
// for taken (its check turned off) or its refusal not reported as the service reports it.
TEST(TlsDeliveryTest, DeliversOverTlsToACertificateOfTheGivenCaOnly) {
  TempDir dir;
  const emulator::TestCertificates trusted = emulator::makeTestCertificates();
  const emulator::TestCertificates stranger = emulator::makeTestCertificates();
  emulator::writeFile(dir.path() + "/ca.pem", trusted.caPem);
  struct Row {
    const char* name;
    const emulator::TestCertificates& served;
    int status;
    std::string error;
  } rows[] = {
      {"a certificate of the CA given", trusted, 200, ""},
      {"a certificate of another CA", stranger, 0, "SSL error {error:0A000086:SSL routines::certificate verify failed}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    emulator::writeFile(dir.path() + "/cert.pem", row.served.certPem);
    emulator::writeFile(dir.path() + "/key.pem", row.served.keyPem);
    Receiver receiver(dir.path() + "/cert.pem", dir.path() + "/key.pem");
    emulator::Options o;
    o.webhookCaFile = dir.path() + "/ca.pem";
    o.webhookRetry = 1h;  // one try per row
    emulator::BotApi api(o);  // stops before the receiver goes
    api.start();
    const std::string set = api.baseUrl() + api.token() + "/setWebhook";
    ASSERT_EQ(Client().post(set, "url=" + enc("https://bot.example.org/hook")).json()["ok"], true);
    api.setWebhookTarget(receiver.target());
    api.queueMessage("over TLS");
    ASSERT_TRUE(api.waitForDeliveries(1, 10s));
    const emulator::Delivery d = api.deliveries().at(0);
    EXPECT_EQ(d.status, row.status);
    EXPECT_EQ(d.error, row.error);
    EXPECT_EQ(receiver.posts().size(), row.status == 200 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace emutest
