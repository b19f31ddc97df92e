// The real confined binary in webhook mode behind nginx, the emulator posting the updates to the front
// as the service does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <map>
#include <mutex>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include <curl/curl.h>

#include "freeport.h"
#include "nginxfront.h"
#include "runningbot.h"
#include "sandbox.h"
#include "webhooklistener.h"
#include "webhookfront.h"
#include "webhookserver.h"
#include "webhook/peer.h"

namespace {

constexpr const char* SECRET = "shared-secret_1";
constexpr const char* PATH = "/quorvel";
const std::string URL = std::string("https://bot.example.com") + PATH;

// A raw connection straight to the bot, for what a front would not pass on as it came.
using webhooktest::Peer;

std::string deliveryHead(size_t length, const std::string& secret = SECRET) {
  return std::string("POST ") + PATH + " HTTP/1.1\r\nHost: bot\r\nContent-Type: application/json\r\n" +
         "X-Telegram-Bot-Api-Secret-Token: " + secret + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// The HTTP status a request to the front gets; 0 when none came. `body` null: a GET.
long statusOf(const std::string& url, const std::string* body, const std::vector<std::string>& headers) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(list, curl_slist_free_all);
  auto ignore = +[](char*, size_t size, size_t n, void*) { return size * n; };
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, ignore);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  if (body) {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->data());
  }
  long status = 0;
  if (curl_easy_perform(curl.get()) == CURLE_OK) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// A /start message of chat `chat` as the service delivers it; handled, it makes the bot call sendMessage.
std::string startUpdate(int64_t updateId, int64_t chat) {
  return json{{"update_id", updateId},
              {"message",
               {{"message_id", 1},
                {"date", 1},
                {"chat", {{"id", chat}, {"type", "private"}}},
                {"from", {{"id", chat}, {"is_bot", false}, {"first_name", "T"}}},
                {"text", "/start"},
                {"entities", {{{"type", "bot_command"}, {"offset", 0}, {"length", 6}}}}}}}
      .dump();
}

// The emulator delivering through nginx to one or more bots, each listening on a port of its own;
// `extra` goes into telegram.webhook, `telegram` into telegram.
class WebhookSetUp {
 public:
  explicit WebhookSetUp(size_t bots, json extra = json::object(), json telegram = json::object()) : api(options()) {
    api.start();
    std::vector<std::string> upstreams;
    for (size_t i = 0; i < bots; ++i) {
      ports.push_back(freePort());
      upstreams.push_back("127.0.0.1:" + std::to_string(ports.back()));
    }
    front = std::make_unique<WebhookFront>(PATH, upstreams);
    api.setWebhookTarget(front->target());
    for (size_t i = 0; i < bots; ++i) {
      json webhook{{"url", URL}, {"listen", upstreams[i]}, {"secret", SECRET}, {"max_connections", 20}};
      webhook.update(extra);
      settings.push_back(BotProcess::Settings{api.token(), api.baseUrl(), "", baseEnv()});
      settings.back().telegramExtra = telegram;
      settings.back().telegramExtra["webhook"] = webhook;
      settings.back().configExtra = {{"log", {{"level", "debug"}}}};  // the secret must not show even there
      bots_.push_back(std::make_unique<BotProcess>(settings.back()));
    }
  }
  ~WebhookSetUp() {
    for (const auto& bot : bots_) {
      EXPECT_EQ(bot->console().find(SECRET), std::string::npos) << bot->console();
      for (const auto& line : bot->logFile()) EXPECT_EQ(line.find(SECRET), std::string::npos) << line;
    }
  }

  // Starts bot `i` (again, as a new process, after a restart) and waits until it has set the webhook.
  void start(size_t i) {
    if (bots_[i]->pid() > 0) bots_[i] = std::make_unique<BotProcess>(settings[i]);
    const size_t before = api.count("setWebhook");
    bots_[i]->start();
    ASSERT_TRUE(api.waitFor("setWebhook", before + 1, WAIT)) << bots_[i]->console();
  }
  BotProcess& bot(size_t i = 0) { return *bots_[i]; }
  // SIGTERM; the exit status, and whether it came within the stop's bound and a second's slack.
  void stopWithin(size_t i, milliseconds bound) {
    bot(i).signal(SIGTERM);
    const auto status = bot(i).waitForExit(bound);
    ASSERT_TRUE(status.has_value()) << "still running after the stop's bound\n" << bot(i).console();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << bot(i).console();
  }

  emulator::BotApi api;
  std::vector<int> ports;
  std::unique_ptr<WebhookFront> front;

 private:
  static emulator::Options options() {
    emulator::Options o;
    o.webhookRetry = milliseconds(100);
    return o;
  }
  std::vector<BotProcess::Settings> settings;
  std::vector<std::unique_ptr<BotProcess>> bots_;
};

// Catches a webhook set without the secret, the handlers' kinds or max_connections; an inline query not
// answered in its delivery's reply, a /start not replied, an update handled twice; and a stop that is
// slow, drops a request it had begun to take or deletes the webhook.
TEST(Webhook, AnswersEveryDeliveryBehindNginxAndStopsWithinItsBound) {
  if (!NginxFront::installed()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh)";
  WebhookSetUp setUp(1);
  setUp.start(0);
  const auto set = setUp.api.requests("setWebhook").at(0).params;
  EXPECT_EQ(set.at("url"), URL);
  EXPECT_EQ(set.at("secret_token"), SECRET);
  EXPECT_EQ(set.at("max_connections"), "20");
  EXPECT_EQ(set.at("drop_pending_updates"), "false");  // the updates waiting are the other replica's
  EXPECT_EQ(json::parse(set.at("allowed_updates")), (json{"message", "inline_query"}));

  constexpr size_t QUERIES = 40, STARTS = 5;
  std::set<std::string> ids;
  for (size_t i = 0; i < QUERIES; ++i) {
    std::string id;
    setUp.api.queueInlineQuery("query " + std::to_string(i), 1001, &id);
    ids.insert(id);
    if (i < STARTS) setUp.api.queueMessage("/start", 2000 + static_cast<int64_t>(i));
  }
  ASSERT_TRUE(setUp.api.waitFor("answerInlineQuery", QUERIES, WAIT)) << setUp.bot().console();
  ASSERT_TRUE(setUp.api.waitFor("sendMessage", STARTS, WAIT)) << setUp.bot().console();
  std::set<std::string> answered;
  for (const auto& answer : setUp.api.requests("answerInlineQuery")) {
    EXPECT_TRUE(answer.inReply);
    EXPECT_EQ(answer.status, 200) << answer.answer;
    EXPECT_GT(json::parse(answer.params.at("results")).size(), 5u);
    answered.insert(answer.params.at("inline_query_id"));
  }
  EXPECT_EQ(answered, ids);
  EXPECT_TRUE(setUp.api.waitForDeliveries(QUERIES + STARTS, WAIT));
  for (const auto& d : setUp.api.deliveries()) EXPECT_EQ(d.status, 200) << d.error;

  // A request the bot has begun to take when the stop comes is answered, then the bot ends. The first
  // one makes sure the connection was taken before the stop.
  Peer begun(static_cast<uint16_t>(setUp.ports[0]));
  const std::string first = startUpdate(899, 3000);
  ASSERT_TRUE(begun.send(deliveryHead(first.size()) + first));
  const std::string firstAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(begun.answers(1, seconds(5)), firstAnswer);
  const std::string update = startUpdate(900, 3001);
  ASSERT_TRUE(begun.send(deliveryHead(update.size()) + update.substr(0, 10)));
  setUp.bot().signal(SIGTERM);
  ASSERT_TRUE(begun.send(update.substr(10)));
  ASSERT_TRUE(begun.closedWithin(seconds(5))) << setUp.bot().console();
  EXPECT_EQ(begun.sent().find("HTTP/1.1 200 OK\r\n", firstAnswer.size()), firstAnswer.size()) << begun.sent();
  const auto status = setUp.bot().waitForExit(seconds(3));  // the stop's bound is 2 s
  ASSERT_TRUE(status.has_value()) << setUp.bot().console();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << setUp.bot().console();
  EXPECT_TRUE(setUp.api.waitFor("sendMessage", STARTS + 1, WAIT));
  EXPECT_TRUE(setUp.api.requests("deleteWebhook").empty());
}

// Catches a request handled that is not a delivery with the secret, through the front or straight to the
// bot, and a slow sender that holds its connection past the deadlines.
TEST(Webhook, RefusesWhatIsNotADeliveryAndHandlesNothingOfIt) {
  if (!NginxFront::installed()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh)";
  WebhookSetUp setUp(1);
  setUp.start(0);
  const std::string update = startUpdate(5, 4001);
  const std::string hook = setUp.front->target() + PATH;
  const std::string json = "Content-Type: application/json";
  const std::string secret = std::string("X-Telegram-Bot-Api-Secret-Token: ") + SECRET;
  const std::string large(2 << 20, ' ');
  struct Row {
    const char* name;
    const std::string* body;
    std::vector<std::string> headers;
    long status;
  } rows[] = {
      {"no secret", &update, {json}, 401},
      {"a wrong secret", &update, {json, "X-Telegram-Bot-Api-Secret-Token: shared-secret_2"}, 403},
      {"GET", nullptr, {secret}, 405},
      {"a 2 MiB body", &large, {json, secret}, 413},
  };
  for (const Row& row : rows) EXPECT_EQ(statusOf(hook, row.body, row.headers), row.status) << row.name;
  // Straight to the bot: a head that never ends, and a body that never comes whole, are cut off.
  const auto port = static_cast<uint16_t>(setUp.ports[0]);
  Peer slowHead(port), slowBody(port);
  ASSERT_TRUE(slowHead.send(deliveryHead(update.size()).substr(0, 30)));
  ASSERT_TRUE(slowBody.send(deliveryHead(update.size()) + update.substr(0, 20)));
  for (Peer* slow : {&slowHead, &slowBody}) {
    EXPECT_TRUE(slow->closedWithin(seconds(20)));
    EXPECT_EQ(slow->sent(), "");
  }

  // Nothing of the above was handled: the one update delivered next is the only one replied to.
  setUp.api.queueMessage("/start", 4002);
  ASSERT_TRUE(setUp.api.waitFor("sendMessage", 1, WAIT)) << setUp.bot().console();
  setUp.stopWithin(0, seconds(3));
  EXPECT_EQ(setUp.api.requests("sendMessage").size(), 1u);
}

// A /start whose handler waits for room among the client's requests (the service holds the replies to
// as many chats as telegram.concurrency allows) past its delivery's body deadline. Catches the
// connection being handled closed and freed under the handler: the reply then written into freed
// memory (a crash; AddressSanitizer's use-after-free), or the delivery failed, delivered again and
// replied to twice. Each chat gets one reply, each update is delivered once and answered 200.
TEST(Webhook, AHandlerThatWaitsPastItsDeadlineIsAnsweredOnce) {
  if (!NginxFront::installed()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh)";
  WebhookSetUp setUp(1, json::object(), {{"concurrency", 2}});
  setUp.start(0);
  setUp.api.holdAnswers("sendMessage");
  setUp.api.queueMessage("/start", 1);
  setUp.api.queueMessage("/start", 2);
  ASSERT_TRUE(setUp.api.waitForReceived("sendMessage", 2, WAIT)) << setUp.bot().console();
  setUp.api.queueMessage("/start", 3);
  // The deadline is what must pass while the handler waits: nothing but the time marks it. The
  // emulator waits 10 s for a delivery's answer.
  std::this_thread::sleep_for(WebhookServer::Limits{}.body + seconds(1));
  setUp.api.releaseAnswers("sendMessage");
  ASSERT_TRUE(setUp.api.waitFor("sendMessage", 3, WAIT)) << setUp.bot().console();
  ASSERT_TRUE(setUp.api.waitForDeliveries(3, WAIT));
  setUp.stopWithin(0, seconds(3));

  std::map<std::string, int> replies;
  for (const auto& reply : setUp.api.requests("sendMessage")) {
    EXPECT_EQ(reply.status, 200) << reply.answer;
    ++replies[reply.params.at("chat_id")];
  }
  EXPECT_EQ(replies, (std::map<std::string, int>{{"1", 1}, {"2", 1}, {"3", 1}}));
  const auto deliveries = setUp.api.deliveries();
  EXPECT_EQ(deliveries.size(), 3u);
  for (const auto& d : deliveries) EXPECT_EQ(d.status, 200) << d.updateId << ": " << d.error;
  EXPECT_FALSE(holds(setUp.bot().console(), "cut off")) << setUp.bot().console();
}

// One chat's 429 on its /start reply (retry_after an hour) once held every request after it for that
// long: another chat's reply, and another user's inline answer, which the service drops after about
// 10 s. Catches a hold of anything but that method in that chat, and a held reply that takes the one
// place of a bot with telegram.concurrency 1; the held reply is abandoned at the stop.
TEST(Webhook, OneChatsRateLimitHoldsNoOtherChatAndNoInlineAnswer) {
  if (!NginxFront::installed()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh)";
  WebhookSetUp setUp(1, {{"reply_in_response", false}}, {{"concurrency", 1}});
  setUp.start(0);
  setUp.api.setTooManyRequests("sendMessage", 3600);
  setUp.api.queueMessage("/start", 1);
  ASSERT_TRUE(setUp.api.waitFor("sendMessage", 1, WAIT)) << setUp.bot().console();
  ASSERT_EQ(setUp.api.requests("sendMessage").at(0).status, 429);
  // With one request at a time this answer goes out only once the bot has taken the 429: the next
  // /start then finds no reply on its way and makes one, which the hold keeps.
  setUp.api.queueInlineQuery("a user", 3002);
  ASSERT_TRUE(setUp.api.waitFor("answerInlineQuery", 1, WAIT)) << setUp.bot().console();
  for (int i = 0; i < 5; ++i) setUp.api.queueMessage("/start", 1);  // one reply, held
  setUp.api.queueMessage("/start", 2);
  setUp.api.queueInlineQuery("another user", 3003);
  ASSERT_TRUE(setUp.api.waitFor("answerInlineQuery", 2, WAIT)) << setUp.bot().console();
  ASSERT_TRUE(setUp.api.waitFor("sendMessage", 2, WAIT)) << setUp.bot().console();
  for (const auto& answer : setUp.api.requests("answerInlineQuery")) EXPECT_EQ(answer.status, 200) << answer.answer;
  const auto other = setUp.api.requests("sendMessage").at(1);
  EXPECT_EQ(other.params.at("chat_id"), "2");
  EXPECT_EQ(other.status, 200) << other.answer;
  ASSERT_TRUE(setUp.api.waitForDeliveries(9, WAIT));
  setUp.stopWithin(0, seconds(3));
  EXPECT_EQ(setUp.api.count("sendMessage"), 2u);
  EXPECT_TRUE(holds(setUp.bot().console(), "abandoned 1 request still in flight")) << setUp.bot().console();
}

// Catches inline answers left in the reply when reply_in_response is false, or not sent at all.
TEST(Webhook, AnswersWithCallsOfTheirOwnWhenAskedTo) {
  if (!NginxFront::installed()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh)";
  WebhookSetUp setUp(1, {{"reply_in_response", false}});
  setUp.start(0);
  for (int i = 0; i < 5; ++i) setUp.api.queueInlineQuery("separate " + std::to_string(i));
  ASSERT_TRUE(setUp.api.waitFor("answerInlineQuery", 5, WAIT)) << setUp.bot().console();
  ASSERT_TRUE(setUp.api.waitForDeliveries(5, WAIT));
  for (const auto& answer : setUp.api.requests("answerInlineQuery")) {
    EXPECT_FALSE(answer.inReply);
    EXPECT_EQ(answer.status, 200) << answer.answer;
  }
  for (const auto& d : setUp.api.deliveries()) EXPECT_EQ(d.reply, "");
  setUp.stopWithin(0, seconds(3));
}

// Catches a query lost or answered twice while one of two replicas behind one upstream stops and starts
// again: the front passes the deliveries to the other, the service tries again what failed on the way.
TEST(Webhook, TwoReplicasAnswerEveryQueryOnceThoughOneRestarts) {
  if (!NginxFront::installed()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh)";
  WebhookSetUp setUp(2);
  setUp.start(0);
  setUp.start(1);
  // 900 fit the suite's time; QUORVEL_REPLICA_QUERIES=10000 is the long run (33 s at the rate).
  const char* asked = std::getenv("QUORVEL_REPLICA_QUERIES");
  const size_t QUERIES = asked ? std::stoul(asked) : 900;
  constexpr auto EVERY = std::chrono::microseconds(1'000'000 / 300);  // 300 a second
  std::mutex mu;
  std::condition_variable more;
  size_t queued = 0;
  std::thread sender([&] {
    const auto started = std::chrono::steady_clock::now();
    for (size_t i = 0; i < QUERIES; ++i) {
      std::this_thread::sleep_until(started + i * EVERY);  // the rate, not a wait for something
      setUp.api.queueInlineQuery("replicated " + std::to_string(i));
      std::lock_guard lock(mu);
      ++queued;
      more.notify_all();
    }
  });
  auto waitQueued = [&](size_t n) {
    std::unique_lock lock(mu);
    more.wait(lock, [&] { return queued >= n; });
  };
  waitQueued(QUERIES / 3);
  setUp.stopWithin(0, seconds(3));
  waitQueued(2 * QUERIES / 3);
  setUp.start(0);
  sender.join();

  ASSERT_TRUE(setUp.api.waitFor("answerInlineQuery", QUERIES, seconds(60)))
      << setUp.api.count("answerInlineQuery") << " answered\n" << setUp.bot(1).console();
  std::map<std::string, int> answers;
  for (const auto& answer : setUp.api.requests("answerInlineQuery")) {
    ++answers[answer.params.at("inline_query_id")];
    EXPECT_EQ(answer.status, 200) << answer.answer;
  }
  EXPECT_EQ(answers.size(), QUERIES);
  for (const auto& [id, times] : answers) EXPECT_EQ(times, 1) << id;
  setUp.stopWithin(0, seconds(3));
  setUp.stopWithin(1, seconds(3));
  size_t byEach[2] = {0, 0};
  for (const std::string& line : setUp.front->accessLog())
    for (size_t i = 0; i < 2; ++i) byEach[i] += holds(line, "200 127.0.0.1:" + std::to_string(setUp.ports[i]));
  EXPECT_GT(byEach[0], 0u);
  EXPECT_GT(byEach[1], 0u);
}

// Catches the socket systemd passes (LISTEN_FDS, LISTEN_PID) not taken when "listen" is left out.
TEST(Webhook, TakesTheSocketSystemdPasses) {
  emulator::BotApi api;
  api.start();
  // Listening already, as systemd's socket unit would be, and inherited by the bot as descriptor 3.
  const int listener = listenTcp("127.0.0.1", 0);
  // The launcher's shell names descriptors by one digit: a free one of them, without close-on-exec.
  int inherited = -1;
  for (int fd = 9; fd > 3 && inherited < 0; --fd)
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) inherited = ::dup2(listener, fd);
  if (inherited < 0) GTEST_SKIP() << "no descriptor from 4 to 9 is free";
  api.setWebhookTarget("http://127.0.0.1:" + std::to_string(boundPort(listener)));
  BotProcess::Settings settings{api.token(), api.baseUrl(), "", baseEnv()};
  settings.telegramExtra = {{"webhook", {{"url", URL}, {"secret", SECRET}}}};
  // What systemd does between fork and exec: the socket at 3, and the variables naming this process.
  const auto launcher = std::filesystem::temp_directory_path() / ("quorvel_launch_" + std::to_string(::getpid()));
  std::ofstream(launcher) << "#!/bin/sh\nexec 3<&" << inherited << " " << inherited
                          << "<&-\nexport LISTEN_PID=$$ LISTEN_FDS=1\nexec " << QUORVEL_BINARY << "\n";
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  settings.binary = launcher.string();
  BotProcess activated(settings);
  activated.start();
  ::close(inherited);
  ::close(listener);
  ASSERT_TRUE(api.waitFor("setWebhook", 1, WAIT)) << activated.console();
  api.queueInlineQuery("activated");
  ASSERT_TRUE(api.waitFor("answerInlineQuery", 1, WAIT)) << activated.console();
  EXPECT_TRUE(api.requests("answerInlineQuery")[0].inReply);
  activated.signal(SIGTERM);
  const auto status = activated.waitForExit(WAIT);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << activated.console();
  std::filesystem::remove(launcher);
}

// Catches READY=1 said before the webhook is set (the service would post to nobody yet, and a failed
// setWebhook would follow a READY), and a watchdog starved by a loop that has no poll to turn it, or fed
// less often than WATCHDOG_USEC asks: the gaps are those between the pings' arrivals, as the kernel
// stamps them, whenever the test reads them.
TEST(Webhook, SaysReadyOnceTheWebhookIsSetAndFeedsTheWatchdog) {
  emulator::BotApi api;
  api.start();
  const std::string name = "@quorvel-webhook-notify-" + std::to_string(::getpid());
  const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data() + 1, name.size() - 1);  // abstract: a leading NUL
  ASSERT_EQ(::bind(notify, reinterpret_cast<const sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
            0);
  const int port = freePort();
  std::vector<std::string> env = baseEnv();
  env.push_back("NOTIFY_SOCKET=" + name);
  env.push_back("WATCHDOG_USEC=200000");  // a ping every 100 ms, in a loop that turns every 50 ms
  BotProcess::Settings settings{api.token(), api.baseUrl(), "", env};
  settings.telegramExtra = {{"webhook", {{"url", URL}, {"listen", "127.0.0.1:" + std::to_string(port)}}}};
  BotProcess bot(settings);
  const int on = 1;
  ASSERT_EQ(::setsockopt(notify, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on), 0);
  std::chrono::microseconds came{};  // when the last one read arrived
  auto next = [&](milliseconds wait) -> std::string {
    pollfd ready{notify, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return "";
    char text[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
    iovec part{text, sizeof text};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(notify, &message, 0);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMP) continue;
      timeval stamp{};
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      came = std::chrono::seconds(stamp.tv_sec) + std::chrono::microseconds(stamp.tv_usec);
    }
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
  };
  // While the service holds setWebhook's answer, the bot has said nothing of being ready.
  api.holdAnswers("setWebhook");
  bot.start();
  ASSERT_TRUE(api.waitForReceived("setWebhook", 1, WAIT)) << bot.console();
  for (std::string early; !(early = next(milliseconds(0))).empty();) EXPECT_FALSE(holds(early, "READY=1"));
  api.releaseAnswers("setWebhook");
  std::string got;
  while (!(got = next(WAIT)).empty() && !holds(got, "READY=1")) {
  }
  ASSERT_TRUE(holds(got, "READY=1")) << bot.console();
  EXPECT_TRUE(holds(got, "STATUS=0 answers sent, 0 refused, 0 failed; 0 deliveries; 0 requests refused")) << got;
  EXPECT_EQ(api.count("setWebhook"), 1u);
  std::vector<std::chrono::microseconds> pings;
  while (pings.size() < 6 && !(got = next(WAIT)).empty())
    if (holds(got, "WATCHDOG=1")) pings.push_back(came);
  EXPECT_EQ(pings.size(), 6u) << bot.console();
  for (size_t i = 1; i < pings.size(); ++i) EXPECT_LT(pings[i] - pings[i - 1], milliseconds(200)) << "ping " << i;
  bot.signal(SIGTERM);
  EXPECT_TRUE(bot.waitForExit(WAIT).has_value());
  ::close(notify);
}

// `quorvel --check` in `dir`: its standard output.
std::string checkOutput(const std::filesystem::path& dir) {
  const auto out = dir / "check.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(o, 1);
    char binary[] = QUORVEL_BINARY, check[] = "--check", path[] = "PATH=/usr/bin:/bin";
    char* argv[] = {binary, check, nullptr};
    char* envp[] = {path, nullptr};
    ::execve(binary, argv, envp);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return contentOf(out);
}

// Catches a check that shows the secret, or not the setting and what the service says of the webhook:
// the updates waiting and why it could not deliver them.
TEST(Webhook, TheCheckShowsTheSettingAndTheWebhookAtTheService) {
  WebhookSetUp setUp(1);
  const std::string before = checkOutput(setUp.bot().dir());
  EXPECT_TRUE(holds(before, "  telegram.webhook      " + URL + ", listening on 127.0.0.1:" +
                                std::to_string(setUp.ports[0]) +
                                ", its secret given (not shown), max_connections 20, inline answers in the "
                                "delivery's reply\n"))
      << before;
  EXPECT_TRUE(holds(before, "webhook: none set, 0 updates waiting\n")) << before;

  setUp.api.setWebhookTarget("http://127.0.0.1:1");  // nobody listens there
  const std::string set = "url=" + URL;
  EXPECT_EQ(statusOf(setUp.api.baseUrl() + setUp.api.token() + "/setWebhook", &set, {}), 200);
  setUp.api.queueMessage("/start");
  ASSERT_TRUE(setUp.api.waitForDeliveries(1, WAIT));
  const std::string after = checkOutput(setUp.bot().dir());
  EXPECT_TRUE(std::regex_search(after, std::regex("webhook: " + URL +
                                                  R"( is set, 1 update waiting; the service's last error delivering \(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\): Connection refused\n)")))
      << after;
  EXPECT_FALSE(holds(before + after, SECRET));
}

// Catches the token (a secret path) or the password of the webhook's url in a line: the start's, with the
// requests' DEBUG lines on, a FATAL for a url refused, and --check's, on the console and in log.txt.
TEST(Webhook, NoLineShowsTheTokenOrThePasswordOfTheUrl) {
  emulator::BotApi api;
  api.start();
  const std::string token = api.token(), password = "pass-w0rd-9";
  const std::string tokenSecret = token.substr(token.find(':') + 1);
  // Any part of the token after the path's start counts, as a line cut short would show it.
  auto leaks = [&](const std::string& text) {
    return holds(text, tokenSecret) || holds(text, password) || std::regex_search(text, std::regex("/hook/(?!<token>)"));
  };
  struct Row {
    const char* name;
    std::string url;
    bool taken;
  } rows[] = {
      {"set", "https://u:" + password + "@bot.example.com/hook/" + token, true},
      {"refused", "https://u:" + password + "@bot.example.com:8080/hook/" + token, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BotProcess::Settings settings{token, api.baseUrl(), "", baseEnv()};
    settings.telegramExtra = {
        {"webhook", {{"url", row.url}, {"listen", "127.0.0.1:" + std::to_string(freePort())}, {"secret", SECRET}}}};
    settings.configExtra = {{"log", {{"level", "debug"}}}};
    BotProcess bot(settings);
    bot.start();
    if (row.taken) {
      ASSERT_TRUE(api.waitFor("setWebhook", 1, WAIT)) << bot.console();
      bot.signal(SIGTERM);
    }
    const auto status = bot.waitForExit(WAIT);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(WEXITSTATUS(*status), row.taken ? 0 : 1) << bot.console();
    std::string shown = bot.console();
    for (const auto& line : bot.logFile()) shown += line + "\n";
    if (row.taken) shown += checkOutput(bot.dir());  // the setting, and the url the service has
    EXPECT_TRUE(holds(shown, "bot.example.com")) << shown;
    EXPECT_FALSE(leaks(shown)) << shown;
  }
}

// Catches a filter that kills the bot when it takes a delivery's connection, or lets it accept on any
// other socket.
TEST(Webhook, TheConfinementAdmitsAcceptingOnTheListeningSocketAlone) {
  testing::FLAGS_gtest_death_test_style = "fast";
  const auto dir = std::filesystem::temp_directory_path() / ("webhook_confinement_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const int listener = listenTcp("127.0.0.1", 0);
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  auto confined = [&](int acceptOn) {
    if (::chdir(dir.c_str()) != 0 || !confine(listener)) ::_exit(3);
    ::accept4(acceptOn, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);  // nobody connects: EAGAIN
    ::_exit(0);
  };
  EXPECT_EXIT(confined(listener), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(confined(other), testing::KilledBySignal(SIGSYS), "");
  ::close(other);
  ::close(listener);
  std::filesystem::remove_all(dir);
}

// Catches a webhook setting or socket the bot can't use taken quietly, or reported other than by one FATAL
// line and status 1 before anything is set.
TEST(Webhook, AnUnusableSettingOrSocketIsAConfigurationError) {
  emulator::BotApi api;
  api.start();
  const int busyPort = freePort();
  const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(busyPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  struct Row {
    const char* name;
    json webhook;
    const char* fatal;
    std::vector<std::string> env = baseEnv();
  } rows[] = {
      {"http url", {{"url", "http://bot.example.com/q"}, {"listen", "127.0.0.1:8081"}},
       "telegram.webhook.url must be the https:// address"},
      {"max_connections 0", {{"url", URL}, {"listen", "127.0.0.1:8081"}, {"max_connections", 0}},
       "telegram.webhook.max_connections must be a whole number from 1 to 100"},
      {"a port in use", {{"url", URL}, {"listen", "127.0.0.1:" + std::to_string(busyPort)}},
       "can't listen for the webhook's deliveries: can't bind 127.0.0.1:"},
      {"no listen and no socket from systemd", {{"url", URL}},
       "telegram.webhook.listen is not set and systemd passed no socket"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BotProcess::Settings settings{api.token(), api.baseUrl(), "", row.env};
    settings.telegramExtra = {{"webhook", row.webhook}};
    BotProcess bot(settings);
    bot.start();
    const auto status = bot.waitForExit(WAIT);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << bot.console();
    const auto fatal = std::regex_search(bot.console(), std::regex(R"(\[FATAL\])"));
    EXPECT_TRUE(fatal) << bot.console();
    EXPECT_TRUE(holds(bot.console(), row.fatal)) << bot.console();
    size_t fatalLines = 0;
    for (const auto& line : bot.logFile()) fatalLines += holds(line, "[FATAL]");
    EXPECT_EQ(fatalLines, 1u);
  }
  ::close(busy);
  EXPECT_EQ(api.count("setWebhook"), 0u);
}

}  // namespace
