// The webhook's HTTP server over loopback, driven by a poll loop of the test's own on a thread of its
// own; the test's clients are raw sockets, so that each byte the server gets is the test's choice.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peer.h"
#include "webhooklistener.h"
#include "webhookserver.h"

namespace {

using namespace std::chrono_literals;
using webhooktest::Peer;

constexpr const char* SECRET = "s3cret-_token";

WebhookServer::Limits quick() {
  WebhookServer::Limits l;
  l.head = 300ms;
  l.body = 300ms;
  l.drain = 300ms;
  return l;
}

// The server on 127.0.0.1 with a free port, serving from a thread until the fixture goes. Handled bodies
// are kept; the handler answers {"echo":<body>}, or 500 for the body "fail".
class Served {
 public:
  explicit Served(size_t maxConnections = 8, WebhookServer::Limits limits = quick()) {
    const int listener = listenTcp("127.0.0.1", 0);
    port = boundPort(listener);
    if (pipe(wake) != 0) throw std::runtime_error("pipe failed");
    server = std::make_unique<WebhookServer>(
        listener, "/hook", SECRET, maxConnections,
        [this](const std::string& body) {
          std::lock_guard lock(mu);
          bodies.push_back(body);
          if (body == "fail") return WebhookServer::Answer{500, "", {}};
          return WebhookServer::Answer{200, R"({"echo":)" + body + "}", [this](bool sent) { sentWhole += sent; }};
        },
        limits);
    thread = std::thread([this] { loop(); });
  }
  ~Served() {
    command('q');
    thread.join();
    ::close(wake[0]);
    ::close(wake[1]);
  }
  void stopAccepting() { command('s'); }
  // While paused the server is not served: what its sockets receive waits there unread.
  void pause() { command('p'); }
  void resume() { command('r'); }
  std::vector<std::string> handled() {
    std::lock_guard lock(mu);
    return bodies;
  }
  size_t connections() {
    std::lock_guard lock(mu);
    return open;
  }

  uint16_t port = 0;
  std::atomic<int> sentWhole{0};

 private:
  void command(char c) {
    if (write(wake[1], &c, 1) != 1) ADD_FAILURE() << "write to the loop's pipe failed";
  }
  void loop() {
    for (;;) {
      std::vector<pollfd> fds = paused ? std::vector<pollfd>{} : server->descriptors();
      fds.push_back({wake[0], POLLIN, 0});
      const auto wait = std::min<std::chrono::milliseconds>(server->untilDeadline(), 1000ms);
      ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
      // Commands first: what a socket holds now stays unread under a pause.
      if (fds.back().revents) {
        char c = 0;
        if (read(wake[0], &c, 1) != 1 || c == 'q') return;
        if (c == 's') server->stopAccepting();
        paused = c == 'p' || (paused && c != 'r');
        continue;
      }
      fds.pop_back();
      server->serve(fds);
      std::lock_guard lock(mu);
      open = server->connections();
    }
  }

  int wake[2] = {-1, -1};
  std::unique_ptr<WebhookServer> server;
  std::thread thread;
  std::mutex mu;
  std::vector<std::string> bodies;
  size_t open = 0;
  bool paused = false;  // the loop's thread only
};

// A delivery's head for a body of `length` bytes.
std::string headFor(size_t length, const std::string& extraHeaders = "", const std::string& secret = SECRET) {
  return "POST /hook HTTP/1.1\r\nHost: bot\r\nContent-Type: application/json\r\nX-Telegram-Bot-Api-Secret-Token: " +
         secret + "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extraHeaders + "\r\n";
}

std::string delivery(const std::string& body, const std::string& extraHeaders = "",
                     const std::string& secret = SECRET) {
  return headFor(body.size(), extraHeaders, secret) + body;
}

// Catches a delivery not handed over whole, an answer without the handler's body or type, a kept-alive
// connection closed or not read again (also when two requests come in one write), an unhandled update
// answered 200, and the answer's sender told nothing.
TEST(WebhookServerTest, HandsEachDeliveryOverAndAnswersOnTheSameConnection) {
  Served served;
  Peer peer(served.port);
  ASSERT_TRUE(peer.send(delivery(R"({"update_id":1})")));
  const std::string first = peer.answers();
  EXPECT_EQ(first,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 24\r\n\r\n"
            R"({"echo":{"update_id":1}})");
  ASSERT_TRUE(peer.send(delivery(R"({"update_id":2})") + delivery("fail")));
  const std::string all = peer.answers(3);
  EXPECT_NE(all.find(R"({"echo":{"update_id":2}})"), std::string::npos) << all;
  EXPECT_NE(all.find("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"), std::string::npos) << all;
  EXPECT_EQ(served.handled(), (std::vector<std::string>{R"({"update_id":1})", R"({"update_id":2})", "fail"}));
  EXPECT_EQ(served.sentWhole, 2);
  EXPECT_EQ(served.connections(), 1u);

  // A body that comes after the head, and one that waits for 100 Continue.
  Peer later(served.port);
  ASSERT_TRUE(later.send(headFor(5)));
  ASSERT_TRUE(later.send("[3,4]"));
  EXPECT_NE(later.answers().find(R"({"echo":[3,4]})"), std::string::npos);
  Peer expecting(served.port);
  ASSERT_TRUE(expecting.send(headFor(2, "Expect: 100-continue\r\n")));
  EXPECT_EQ(expecting.answers(), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(expecting.send("{}"));
  EXPECT_NE(expecting.answers(2).find(R"({"echo":{}})"), std::string::npos);

  // A sender that asks for the connection's end, or speaks HTTP/1.0 without asking to keep it, gets the
  // end after the answer; one that keeps it sends its next request on it.
  std::string http10 = delivery("[6]");
  http10.replace(http10.find("HTTP/1.1"), 8, "HTTP/1.0");
  std::string http10KeptAlive = delivery("[7]", "Connection: keep-alive\r\n");
  http10KeptAlive.replace(http10KeptAlive.find("HTTP/1.1"), 8, "HTTP/1.0");
  const struct {
    const char* name;
    std::string request;
    bool closes;
  } endings[] = {{"Connection: close", delivery("[5]", "Connection: close\r\n"), true},
                 {"HTTP/1.0", http10, true},
                 {"HTTP/1.0 kept alive", http10KeptAlive, false}};
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    Peer peer(served.port);
    ASSERT_TRUE(peer.send(ending.request));
    const std::string answer = peer.answers();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_EQ(answer.find("Connection: close\r\n") != std::string::npos, ending.closes) << answer;
    if (ending.closes) {
      EXPECT_TRUE(peer.closedWithin(5s));
    } else {
      ASSERT_TRUE(peer.send(delivery("[8]")));
      EXPECT_NE(peer.answers(2).find(R"({"echo":[8]})"), std::string::npos);
    }
  }
}

// Catches a request handled that isn't a delivery with the secret, and a refusal that isn't what it says
// or leaves the connection open behind an unread body.
TEST(WebhookServerTest, RefusesWhatIsNotADeliveryWithTheSecret) {
  // The 1 MiB answer to the 1 MiB delivery waits to be read while the rows before it are.
  WebhookServer::Limits limits = quick();
  limits.body = 5s;
  Served served(32, limits);
  const std::string body = R"({"update_id":9})";
  // A length of 2^64 and the body's: read modulo 2^64, it is the body's.
  const std::string length = "Content-Length: " + std::to_string(body.size());
  std::string wrapping = delivery(body);
  wrapping.replace(wrapping.find(length), length.size(),
                   "Content-Length: 1844674407370955" + std::to_string(1616 + body.size()));
  struct Row {
    const char* name;
    std::string request;
    std::string statusLine;
  } rows[] = {
      {"no secret",
       "POST /hook HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
       "HTTP/1.1 401 Unauthorized"},
      {"wrong secret", delivery(body, "", "s3cret-_tokeN"), "HTTP/1.1 403 Forbidden"},
      {"the secret's prefix", delivery(body, "", "s3cret"), "HTTP/1.1 403 Forbidden"},
      {"the secret and more", delivery(body, "", std::string(SECRET) + "x"), "HTTP/1.1 403 Forbidden"},
      {"the secret twice", delivery(body, std::string("X-Telegram-Bot-Api-Secret-Token: ") + SECRET + "\r\n"),
       "HTTP/1.1 400 Bad Request"},
      {"GET", "GET /hook HTTP/1.1\r\nX-Telegram-Bot-Api-Secret-Token: " + std::string(SECRET) + "\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed"},
      {"another path", delivery(body).replace(5, 4, "/hooks"), "HTTP/1.1 404 Not Found"},
      {"the path with a query", delivery(body).replace(5, 4, "/hook?x=1"), "HTTP/1.1 200 OK"},
      {"1 MiB body", delivery(std::string(1 << 20, ' ')), "HTTP/1.1 200 OK"},
      {"2 MiB body", delivery(std::string(2 << 20, ' ')), "HTTP/1.1 413 Content Too Large"},
      {"a length of 2^64 and the body's", wrapping, "HTTP/1.1 413 Content Too Large"},
      {"a length past 64 bits", headFor(0).replace(headFor(0).find("Content-Length: 0"), 17,
                                                   "Content-Length: 99999999999999999999999"),
       "HTTP/1.1 413 Content Too Large"},
      {"no length", "POST /hook HTTP/1.1\r\nX-Telegram-Bot-Api-Secret-Token: " + std::string(SECRET) + "\r\n\r\n",
       "HTTP/1.1 411 Length Required"},
      {"two lengths", delivery(body, "Content-Length: 1\r\n"), "HTTP/1.1 400 Bad Request"},
      {"chunked", delivery(body, "Transfer-Encoding: chunked\r\n"), "HTTP/1.1 501 Not Implemented"},
      {"not HTTP", "hello there\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"a folded header", delivery(body, " folded\r\n"), "HTTP/1.1 400 Bad Request"},
      {"a 17 KiB head", delivery(body, "X-Pad: " + std::string(17 << 10, 'p') + "\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a 17 KiB head not ended", "POST /hook HTTP/1.1\r\nX-Pad: " + std::string(17 << 10, 'p'),
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  // All at once: each refused connection is read from for a while before it closes.
  std::vector<std::unique_ptr<Peer>> peers;
  for (const Row& row : rows) {
    peers.push_back(std::make_unique<Peer>(served.port));
    peers.back()->send(row.request);  // a refusal may close before a large request is all sent
  }
  size_t handled = 0;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const std::string answer = peers[i]->answers();
    EXPECT_EQ(answer.substr(0, row.statusLine.size()), row.statusLine) << answer.substr(0, 200);
    if (row.statusLine == "HTTP/1.1 200 OK") {
      ++handled;
      continue;
    }
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(peers[i]->closedWithin(5s));
  }
  EXPECT_EQ(served.handled().size(), handled);
}

// Catches a slow sender holding its connection past the deadlines of the head, of the body and of an idle
// kept-alive connection, and a slow request handled.
TEST(WebhookServerTest, CutsOffSlowSenders) {
  WebhookServer::Limits limits = quick();
  limits.idle = 300ms;
  Served served(8, limits);
  const std::string request = delivery(R"({"update_id":1})");
  struct Row {
    const char* name;
    std::string sent;
  } rows[] = {
      {"nothing", ""},
      {"half the head", request.substr(0, 40)},
      {"the head and half the body", request.substr(0, request.size() - 5)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Peer peer(served.port);
    ASSERT_TRUE(peer.send(row.sent));
    EXPECT_TRUE(peer.closedWithin(5s));
    EXPECT_EQ(peer.answers(), "");
  }
  Peer idle(served.port);
  ASSERT_TRUE(idle.send(request));
  EXPECT_NE(idle.answers(), "");
  EXPECT_TRUE(idle.closedWithin(5s));
  EXPECT_EQ(served.handled().size(), 1u);
}

// Catches more connections taken than max_connections, a connection left waiting once there is room, and
// idle kept-alive connections holding the room from one that waits (a front keeps them for a minute).
TEST(WebhookServerTest, TakesAtMostMaxConnectionsAndAnIdleOneGivesWay) {
  WebhookServer::Limits limits;  // long deadlines: only the server's choice ends a connection
  Served served(2, limits);
  Peer a(served.port), b(served.port), c(served.port);
  ASSERT_TRUE(a.send(headFor(1)));  // both have begun a request: neither is idle
  ASSERT_TRUE(b.send(headFor(1)));
  ASSERT_TRUE(c.send(delivery("3")));
  EXPECT_EQ(c.answers(1, 300ms), "");  // in the backlog
  EXPECT_EQ(served.connections(), 2u);
  ASSERT_TRUE(a.send("1"));
  EXPECT_NE(a.answers(), "");
  // a is idle now: it gives way to c, which waited.
  EXPECT_TRUE(a.closedWithin(5s));
  EXPECT_NE(c.answers(), "");
  ASSERT_TRUE(b.send("2"));
  EXPECT_NE(b.answers(), "");
  EXPECT_EQ(served.connections(), 2u);
  EXPECT_EQ(served.handled(), (std::vector<std::string>{"1", "3", "2"}));
}

// Catches the listening socket waited on while there is no room for a connection: the one that waits
// stays in the backlog, and the listener, ready all that time, would wake the caller's loop at once
// again and again.
TEST(WebhookServerTest, AtMaxConnectionsTheListenerIsNotWaitedOn) {
  const int listener = listenTcp("127.0.0.1", 0);
  WebhookServer server(listener, "/hook", SECRET, 1, [](const std::string&) { return WebhookServer::Answer{}; }, {});
  const auto waitedOn = [&] {
    std::vector<int> fds;
    for (const pollfd& p : server.descriptors()) fds.push_back(p.fd);
    return fds;
  };
  EXPECT_EQ(waitedOn(), std::vector<int>{listener});
  Peer taken(boundPort(listener)), waiting(boundPort(listener));
  for (const auto until = std::chrono::steady_clock::now() + 5s;
       server.connections() == 0 && std::chrono::steady_clock::now() < until;) {
    std::vector<pollfd> fds = server.descriptors();
    ::poll(fds.data(), fds.size(), 100);
    server.serve(fds);
  }
  ASSERT_EQ(server.connections(), 1u);
  const std::vector<int> fds = waitedOn();
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_NE(fds[0], listener);
}

// Catches a stop that leaves idle connections open or takes new ones, and one that drops a request it had
// begun to take, or keeps its connection open after the answer.
TEST(WebhookServerTest, AStopFinishesWhatItBeganAndTakesNothingNew) {
  WebhookServer::Limits limits;  // long deadlines: only the stop ends a connection
  Served served(8, limits);
  Peer idle(served.port), begun(served.port), unread(served.port);
  ASSERT_TRUE(idle.send(delivery("1")));
  EXPECT_NE(idle.answers(), "");
  ASSERT_TRUE(unread.send(delivery("0")));
  EXPECT_NE(unread.answers(), "");
  ASSERT_TRUE(begun.send(headFor(3)));
  // The front's next request is on its way but unread when the stop comes: it is taken all the same.
  served.pause();
  ASSERT_TRUE(unread.send(delivery("5")));
  served.stopAccepting();
  served.resume();
  EXPECT_NE(unread.answers(2).find(R"({"echo":5})"), std::string::npos);
  EXPECT_TRUE(idle.closedWithin(5s));
  EXPECT_THROW(Peer{served.port}, std::runtime_error);  // nobody listens
  ASSERT_TRUE(begun.send("[2]"));
  const std::string answer = begun.answers();
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"({"echo":[2]})"), std::string::npos) << answer;
  EXPECT_TRUE(begun.closedWithin(5s));
  EXPECT_EQ(served.handled(), (std::vector<std::string>{"1", "0", "5", "[2]"}));
}

// The last byte of a secret given to sameSecret lies at the start of a page that can't be read: the first
// read of it is caught here and counted, and the page opened.
struct Guarded {
  static inline char* page = nullptr;
  static inline size_t size = 0;
  static inline volatile std::sig_atomic_t reads = 0;
  static void onFault(int, siginfo_t* info, void*) {
    char* at = static_cast<char*>(info->si_addr);
    if (at < page || at >= page + size) {
      std::signal(SIGSEGV, SIG_DFL);  // not ours: the fault again, unhandled
      return;
    }
    reads = reads + 1;
    ::mprotect(page, size, PROT_READ);
  }
};

// Catches a comparison that stops at the first byte that differs, or at a length that differs: a wrong
// secret would be refused the sooner the earlier it goes wrong, and could be guessed byte by byte. Whatever
// comes before it, the last byte of the secret given is read. Secrets of the longest length, as memcmp
// reads 32 or 64 bytes at a time and a short one may be read whole.
TEST(WebhookServerTest, SameSecretReadsTheWholeSecretWhereverItDiffers) {
  const std::string expected(256, 's');
  struct Row {
    const char* name;
    std::string given;
    bool same;
  } rows[] = {
      {"the first byte differs", "t" + expected.substr(1), false},
      {"a byte in the middle differs", expected.substr(0, 100) + "t" + expected.substr(101), false},
      {"shorter", expected.substr(1), false},
      {"the same", expected, true},
  };
  Guarded::size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  char* const pages = static_cast<char*>(
      ::mmap(nullptr, 2 * Guarded::size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  Guarded::page = pages + Guarded::size;
  struct sigaction catching {};
  struct sigaction before {};
  catching.sa_sigaction = Guarded::onFault;
  catching.sa_flags = SA_SIGINFO;
  sigemptyset(&catching.sa_mask);
  ASSERT_EQ(::sigaction(SIGSEGV, &catching, &before), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(::mprotect(Guarded::page, Guarded::size, PROT_READ | PROT_WRITE), 0);
    char* const start = Guarded::page - (row.given.size() - 1);
    std::memcpy(start, row.given.data(), row.given.size());
    ASSERT_EQ(::mprotect(Guarded::page, Guarded::size, PROT_NONE), 0);
    Guarded::reads = 0;
    EXPECT_EQ(sameSecret(std::string_view(start, row.given.size()), expected), row.same);
    EXPECT_EQ(Guarded::reads, 1) << "the last byte was not read";
  }
  ::sigaction(SIGSEGV, &before, nullptr);
  ::munmap(pages, 2 * Guarded::size);
}

// Catches a secret compared as a prefix, or equal to every string of its length.
TEST(WebhookServerTest, SameSecretIsEqualityOfTheWholeString) {
  struct Row {
    std::string given, expected;
    bool same;
  } rows[] = {{"abc", "abc", true}, {"abd", "abc", false}, {"ab", "abc", false},
              {"abcd", "abc", false}, {"", "abc", false},  {"Abc", "abc", false}};
  for (const Row& row : rows) EXPECT_EQ(sameSecret(row.given, row.expected), row.same) << row.given;
}

}  // namespace
