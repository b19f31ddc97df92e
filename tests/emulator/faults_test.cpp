// The faults a test can ask for: canned answers, 429s, refusals, slow answers and closed connections.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "testcert.h"

namespace emutest {
namespace {

using namespace std::chrono_literals;
using FaultTest = BotApiTest;

// Catches canned answers rewritten as JSON, used too often or too rarely, or given to the wrong method.
TEST_F(FaultTest, CannedAnswersGoOutAsIsForTheirCount) {
  api.addFault("getMe", {502, "<html><body>502 Bad Gateway</body></html>", "text/html", 2});
  api.addFault("", {500, "not json", "text/plain", 1});
  for (int i = 0; i < 2; ++i) {
    Reply r = client.get(url("getme"));
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, "<html><body>502 Bad Gateway</body></html>");
    EXPECT_EQ(r.header("content-type"), "text/html");
  }
  Reply any = client.post(url("sendMessage"), "chat_id=1&text=x");
  EXPECT_EQ(any.status, 500);
  EXPECT_EQ(any.body, "not json");
  EXPECT_EQ(client.get(url("getMe")).status, 200);
  auto recorded = api.requests("getMe");
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].status, 502);
  EXPECT_EQ(recorded[0].answer, "<html><body>502 Bad Gateway</body></html>");

  api.addFault("GETUPDATES", {504, "", "text/html", -1});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.get(url("getUpdates")).status, 504);
  EXPECT_EQ(client.get(url("getMe")).status, 200);
  api.clearFaults();
  EXPECT_EQ(client.get(url("getUpdates")).status, 200);
}

// Catches canned bodies decoded, re-encoded or cut on their way out, and canned headers left out or
// folded into one.
TEST_F(FaultTest, CannedAnswersGoOutByteForByte) {
  const std::string huge = R"({"ok":true,"result":[)" + std::string(64u << 20, ' ') + "]}";
  struct Row {
    const char* name;
    emulator::Fault fault;
  } rows[] = {
      {"raw 0xFF", {200, "{\"ok\":true,\"result\":[{\"update_id\":1,\"x\":\"\xFF\"}]}"}},
      {"lone surrogate escape", {200, R"({"ok":true,"result":[{"update_id":1,"x":"\ud800"}]})"}},
      {"64 MiB", {200, huge}},
      {"redirect",
       {302, "", "text/html", 1, {{"location", "http://127.0.0.2:1/elsewhere"}, {"x-twice", "a"}, {"x-twice", "b"}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    api.addFault("getUpdates", row.fault);
    Reply r = client.get(url("getUpdates"));
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, row.fault.status);
    EXPECT_TRUE(r.body == row.fault.body) << r.body.size() << " bytes";
    for (const auto& [name, value] : row.fault.headers) {
      auto [from, to] = r.headers.equal_range(name);
      EXPECT_NE(std::find_if(from, to, [&wanted = value](const auto& h) { return h.second == wanted; }), to)
          << name << ": " << value;
    }
    EXPECT_EQ(client.get(url("getUpdates")).status, 200);  // used once
  }
  // The record keeps the start of a long answer only.
  EXPECT_EQ(api.requests("getUpdates")[4].answer, huge.substr(0, 1u << 20));
}

TEST_F(FaultTest, TooManyRequestsCarriesRetryAfter) {
  api.setTooManyRequests("sendMessage", 3, 2);
  for (int i = 0; i < 2; ++i) {
    Reply r = client.post(url("sendMessage"), "chat_id=1&text=x");
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.header("retry-after"), "3");
    EXPECT_EQ(r.json(), (json{{"ok", false},
                              {"error_code", 429},
                              {"description", "Too Many Requests: retry after 3"},
                              {"parameters", {{"retry_after", 3}}}}));
  }
  EXPECT_EQ(client.post(url("sendMessage"), "chat_id=1&text=x").status, 200);
}

TEST_F(FaultTest, RefusalLastsUntilCleared) {
  api.setRefusal("getMe", 401, "Unauthorized", -1);
  for (int i = 0; i < 3; ++i) {
    Reply r = client.get(url("getMe"));
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.json(), (json{{"ok", false}, {"error_code", 401}, {"description", "Unauthorized"}}));
  }
  EXPECT_EQ(client.get(url("getUpdates")).status, 200);
  api.clearFaults();
  EXPECT_EQ(client.get(url("getMe")).status, 200);

  api.setRefusal("sendMessage", 400, "Bad Request: group chat was upgraded to a supergroup chat", 1,
                 {{"migrate_to_chat_id", -1001234}});
  EXPECT_EQ(client.post(url("sendMessage"), "chat_id=-5&text=x").json()["parameters"],
            (json{{"migrate_to_chat_id", -1001234}}));
}

// Catches waitFor losing count once old requests are dropped from the record.
TEST(RecordLimitTest, WaitForCountsBeyondTheKeptRequests) {
  emulator::Options options;
  options.maxRecorded = 2;
  emulator::BotApi api(options);
  api.start();
  Client client;
  for (int i = 0; i < 3; ++i) client.get(api.baseUrl() + api.token() + "/getMe");
  EXPECT_EQ(api.requests().size(), 2u);
  EXPECT_TRUE(api.waitFor("getMe", 3, 0ms));
  EXPECT_EQ(api.count("GETME"), 3u);
}

// Catches a delay that is ignored, or cut short by the wake-up a queued update sends: the record's own
// clock must show at least the delay between arrival and answer. (A lower bound only: a loaded machine
// can make it longer, never shorter.)
TEST_F(FaultTest, DelayHoldsAnswers) {
  api.setDelay(300ms);
  auto slow = std::async(std::launch::async, [this] { return client.get(url("getMe")); });
  ASSERT_TRUE(api.waitForReceived("getMe", 1, 10s));
  api.queueMessage("wakes whoever waits for updates");
  EXPECT_EQ(slow.get().status, 200);
  auto recorded = api.requests("getMe");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_GE(recorded[0].answered - recorded[0].arrived, 300ms);
}

// Catches a delay for one method that holds the others too (the poll would be slowed with the answers),
// and a stop that does not end a delay. The delay is far beyond every client's 10 s time-out.
TEST_F(FaultTest, ADelayForOneMethodHoldsOnlyThatMethod) {
  api.setDelay(60s, "GETME");
  auto slow = std::async(std::launch::async, [this] { return Client().get(url("getMe")); });
  ASSERT_TRUE(api.waitForReceived("getMe", 1, 10s));
  EXPECT_EQ(client.get(url("getUpdates")).status, 200);
  EXPECT_EQ(api.count("getMe"), 0u);
  api.stop();
  EXPECT_NE(slow.get().code, CURLE_OPERATION_TIMEDOUT);
}

// Catches a rated body cut, altered or sent at once, a rate that slows other methods too, and a stalled
// body whose head is held with it or that a stop leaves hanging. 30 000 bytes at 100 000 a second take
// three tenths of a second at least: a client that gives up at 150 ms has part of them, or none.
TEST_F(FaultTest, AnswerRateSendsTheBodySlowlyOrNotAtAll) {
  const std::string body = R"({"ok":true,"result":")" + std::string(30'000, 'x') + R"("})";
  api.setAnswerRate(100'000, "getMe");
  api.addFault("getMe", {200, body, "application/json", 2});
  const Reply whole = client.get(url("getMe"));
  ASSERT_EQ(whole.code, CURLE_OK);
  EXPECT_TRUE(whole.body == body) << whole.body.size() << " bytes";
  const Reply cut = Client("", 150).get(url("getMe"));
  EXPECT_EQ(cut.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_LT(cut.body.size(), body.size());

  api.setAnswerRate(0, "getMe");
  const Reply stalled = Client("", 300).get(url("getMe"));
  EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(stalled.status, 200);
  EXPECT_EQ(stalled.body, "");
  EXPECT_EQ(client.get(url("getUpdates")).code, CURLE_OK);

  auto hanging = std::async(std::launch::async, [this] { return Client().get(url("getMe")); });
  ASSERT_TRUE(api.waitFor("getMe", 4, 10s));
  api.stop();
  EXPECT_NE(hanging.get().code, CURLE_OPERATION_TIMEDOUT);
}

// Catches held answers that go out before their release or hold other requests, a release that misses an
// answer when the hold is renewed at once, and a stop that leaves held clients waiting.
TEST_F(FaultTest, HeldAnswersWaitForTheirRelease) {
  auto getMe = [this] { return std::async(std::launch::async, [this] { return Client().get(url("getMe")); }); };
  api.holdAnswers("GETME");
  auto first = getMe(), second = getMe();
  ASSERT_TRUE(api.waitForReceived("getMe", 2, 10s));
  EXPECT_EQ(client.get(url("getUpdates")).status, 200);  // other methods go on
  EXPECT_EQ(api.count("getMe"), 0u);
  api.releaseAnswers("getMe");
  api.holdAnswers("getMe");  // renewed at once: the two waiting are released all the same
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);

  auto third = getMe();
  ASSERT_TRUE(api.waitForReceived("getMe", 3, 10s));
  api.holdAnswers("");
  api.releaseAnswers("getMe");  // the hold of every method stays
  EXPECT_EQ(third.get().status, 200);
  auto fourth = getMe();
  ASSERT_TRUE(api.waitForReceived("getMe", 4, 10s));
  EXPECT_EQ(api.count("getMe"), 3u);
  api.releaseAnswers("");
  EXPECT_EQ(fourth.get().status, 200);
  EXPECT_EQ(client.get(url("getMe")).status, 200);  // no hold left

  api.holdAnswers("getMe");
  auto atStop = getMe();
  ASSERT_TRUE(api.waitForReceived("getMe", 6, 10s));
  api.stop();
  EXPECT_NE(atStop.get().code, CURLE_OPERATION_TIMEDOUT);  // answered or cut, not left to its 10 s time-out
}

// Runs `body` against a fresh emulator over plain HTTP, then over HTTPS.
void overHttpAndHttps(const std::function<void(emulator::BotApi&)>& body) {
  for (bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    emulator::Options options;
    options.https = https;
    emulator::BotApi api(options);
    api.start();
    body(api);
  }
}

// The HTTP status of each of `count` GETs of `url`, all on connections of their own at once, driven
// by one multi handle as the bot's client drives its calls. A thread per request would make the
// client, not the server, the thing under test: hundreds of threads starting TLS at once stall in a
// sanitizer's allocator.
std::vector<long> getAtOnce(const std::string& url, const std::string& caPem, size_t count) {
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> easies;
  for (size_t i = 0; i < count; ++i) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 60000L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    if (!caPem.empty()) {
      curl_blob blob{const_cast<char*>(caPem.data()), caPem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_multi_add_handle(multi, easy);
    easies.push_back(easy);
  }
  for (int running = 1; running > 0;) {
    curl_multi_perform(multi, &running);
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  std::vector<long> statuses;
  for (CURL* easy : easies) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    statuses.push_back(status);
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
  }
  curl_multi_cleanup(multi);
  return statuses;
}

// Catches a server that serves fewer requests at once than a concurrent client keeps in flight (a thread
// pool, a hold that blocks the next request, TLS handshakes one after another): every one of 256 clients
// must arrive while all are held.
TEST(ConcurrencyTest, ServesTwoHundredFiftySixRequestsAtOnce) {
  constexpr size_t kClients = 256;
  overHttpAndHttps([&](emulator::BotApi& api) {
    api.holdAnswers("getMe");
    auto statuses =
        std::async(std::launch::async, getAtOnce, api.baseUrl() + api.token() + "/getMe", api.caPem(), kClients);
    EXPECT_TRUE(api.waitForReceived("getMe", kClients, 60s));
    EXPECT_EQ(api.count("getMe"), 0u);
    api.releaseAnswers("getMe");
    EXPECT_EQ(statuses.get(), std::vector<long>(kClients, 200));
  });
}

// Catches a "Connection: close" that the server does not follow: a client must open a new connection
// after every n-th answer, and only then.
TEST(CloseEveryTest, ClientsReconnectAfterEveryNthAnswer) {
  for (bool https : {false, true}) {
    emulator::TestCertificates certs = https ? emulator::makeTestCertificates() : emulator::TestCertificates{};
    emulator::Options options;
    options.https = https;
    options.certPem = certs.certPem;
    options.keyPem = certs.keyPem;
    emulator::BotApi api(options);
    api.start();
    struct Row {
      int n;
      long expectedConnections;
    } rows[] = {{0, 1}, {1, 6}, {2, 3}, {4, 2}};
    for (const Row& row : rows) {
      SCOPED_TRACE((https ? "https, n=" : "http, n=") + std::to_string(row.n));
      api.setCloseEvery(row.n);
      Client client(certs.caPem);
      size_t before = api.connections();
      long connects = 0;
      for (int i = 0; i < 6; ++i) {
        Reply r = client.get(api.baseUrl() + api.token() + "/getMe");
        ASSERT_EQ(r.status, 200);
        connects += r.connects;
      }
      EXPECT_EQ(connects, row.expectedConnections);
      EXPECT_EQ(api.connections() - before, static_cast<size_t>(row.expectedConnections));
      std::set<uint64_t> recorded;
      for (const auto& r : api.requests()) recorded.insert(r.connection);
      EXPECT_EQ(recorded.size(), static_cast<size_t>(row.expectedConnections)) << "the connections of the records";
      api.clearRequests();
    }
  }
}

// Catches a dropped request that was acted on (its retry would find the query answered), a count that includes
// other methods, and a drop counted as answered. (Each call has a connection of its own: on a reused one,
// libcurl itself sends a request that got nothing once more.)
TEST(DropEveryTest, EveryNthRequestIsReadAndLeftWithoutAnswer) {
  overHttpAndHttps([](emulator::BotApi& api) {
    const std::string base = api.baseUrl() + api.token() + "/";
    api.setDropEvery(2, "ANSWERINLINEQUERY");
    // Calls 2 and 4 are dropped; 3 and 5 send the same answer again.
    std::vector<CURLcode> codes;
    for (int query = 0; query < 3; ++query) {
      std::string id;
      api.queueInlineQuery("q", 1001, &id);
      for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(Client(api.caPem()).get(base + "getMe").status, 200);
        Reply r = Client(api.caPem()).post(base + "answerInlineQuery", "inline_query_id=" + id + "&results=%5B%5D");
        codes.push_back(r.code);
        if (r.status == 200) break;
      }
    }
    EXPECT_EQ(codes, (std::vector<CURLcode>{CURLE_OK, CURLE_GOT_NOTHING, CURLE_OK, CURLE_GOT_NOTHING, CURLE_OK}));
    std::vector<int> recorded;
    for (const auto& r : api.requests("answerInlineQuery")) recorded.push_back(r.status);
    EXPECT_EQ(recorded, (std::vector<int>{200, 0, 200, 0, 200}));
    EXPECT_EQ(api.count("answerInlineQuery"), 3u);
    EXPECT_TRUE(api.waitForReceived("answerInlineQuery", 5, 0ms));
    api.clearFaults();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Client(api.caPem()).post(base + "answerInlineQuery", "").status, 400);
  });
}

// A raw connection, so that a test sees what the server itself does with the socket. Every read has a
// time-out of its own, far beyond what a local answer takes: an answer is read by its Content-Length,
// and the end of the connection is a read that returns 0, never a read that merely timed out.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    EXPECT_GE(fd_, 0);
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // One GET; returns the answer, head and body ("" when it did not come).
  std::string get(const std::string& path, const std::string& headers = "") {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return "";
    std::string answer;
    size_t headEnd = std::string::npos, length = 0;
    while (headEnd == std::string::npos || answer.size() < headEnd + 4 + length) {
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return "";
      answer.append(buf, static_cast<size_t>(n));
      if (headEnd == std::string::npos && (headEnd = answer.find("\r\n\r\n")) != std::string::npos) {
        // Without a length the body runs to the end of the connection: the head is the answer then.
        size_t at = answer.find("Content-Length: ");
        if (at != std::string::npos && at < headEnd) length = std::stoul(answer.substr(at + 16));
      }
    }
    return answer;
  }

  // Whether the server ends the connection: a read returns 0 (and no byte more came before it).
  bool closedByServer() {
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  int fd_;
};

// Catches a close that only the response header announces (the server itself must end the
// connection), a client's own "Connection: close" not followed, and a connection ended when no close
// was asked for (a second request on it must be answered).
TEST_F(FaultTest, CloseEveryClosesTheSocketItself) {
  const std::string path = "/bot" + api.token() + "/getMe";
  RawConnection kept(api.port());
  for (int i = 0; i < 2; ++i) EXPECT_NE(kept.get(path).find("\"ok\":true"), std::string::npos) << "request " << i;

  RawConnection asked(api.port());
  EXPECT_NE(asked.get(path, "Connection: close\r\n").find("\"ok\":true"), std::string::npos);
  EXPECT_TRUE(asked.closedByServer());

  api.setCloseEvery(1);
  RawConnection closing(api.port());
  std::string answer = closing.get(path);
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  EXPECT_NE(answer.find("\"ok\":true"), std::string::npos);
  EXPECT_TRUE(closing.closedByServer());

  api.addFault("getMe", {504, "", "text/html", 1});  // nothing to send after the headers
  RawConnection empty(api.port());
  EXPECT_EQ(empty.get(path).rfind("HTTP/1.1 504", 0), 0u);
  EXPECT_TRUE(empty.closedByServer());

  api.setCloseEvery(0);
  api.setDropEvery(1);
  RawConnection dropped(api.port());
  EXPECT_EQ(dropped.get(path), "");  // not a byte
  EXPECT_TRUE(dropped.closedByServer());

  // The cut waits for a hold as an answer would.
  api.clearRequests();
  api.holdAnswers("getMe");
  RawConnection held(api.port());
  auto cut = std::async(std::launch::async, [&] { return held.get(path); });
  ASSERT_TRUE(api.waitForReceived("getMe", 1, 10s));
  EXPECT_TRUE(api.requests("getMe").empty());
  api.releaseAnswers("getMe");
  EXPECT_EQ(cut.get(), "");
  EXPECT_TRUE(held.closedByServer());
}

}  // namespace
}  // namespace emutest
