// The webhook's server while its handler runs: the bot's loop goes on inside the handler (it waits for
// room among the client's requests), and its heartbeat and its stop reach the server from there. The
// server is driven by the test's own thread; the handler does what the loop would do meanwhile.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "webhooklistener.h"
#include "webhookserver.h"

namespace handlertest {
namespace {

using namespace std::chrono_literals;
using webhooktest::Peer;

constexpr const char* SECRET = "handler-secret";

std::string delivery(const std::string& body) {
  return std::string("POST /hook HTTP/1.1\r\nX-Telegram-Bot-Api-Secret-Token: ") + SECRET +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Waits on what the server asks for and serves it until `done` holds; false after five seconds.
bool serveUntil(WebhookServer& server, const std::function<bool()>& done) {
  for (const auto until = std::chrono::steady_clock::now() + 5s; !done();) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::vector<pollfd> fds = server.descriptors();
    ::poll(fds.data(), fds.size(), 50);
    server.serve(fds);
  }
  return true;
}

// The first delivery's handler runs past its connection's body deadline (none: 0 ms) and past the head
// deadline of another connection, which has nothing read yet; meanwhile the heartbeat serves the
// server, the stop comes, and the front's next request arrives on that other connection. Catches the
// connection being handled closed and freed under its handler (it got no answer, or ASan's
// use-after-free), a handler run inside another (the stop took the waiting request at once), and the
// handler's time counted against the other connection (cut before its request was read); the stop
// must still finish both requests and close both.
TEST(WebhookHandlerTest, TheServerIsNotServedFromInsideItsHandler) {
  WebhookServer::Limits limits;
  limits.head = 300ms;
  limits.body = 0ms;
  const int listener = listenTcp("127.0.0.1", 0);
  const uint16_t port = boundPort(listener);
  Peer first(port), second(port);
  std::vector<std::string> handled;
  bool inside = false, nested = false;
  WebhookServer* self = nullptr;
  WebhookServer server(
      listener, "/hook", SECRET, 8,
      [&](const std::string& body) {
        nested = nested || inside;
        inside = true;
        handled.push_back(body);
        if (body == "1") {
          std::this_thread::sleep_for(limits.head + 100ms);  // the bot's work, longer than the deadlines
          EXPECT_TRUE(second.send(delivery("2")));
          self->serve({});  // the heartbeat, past the deadline
          self->stopAccepting();
          self->serve({});
        }
        inside = false;
        return WebhookServer::Answer{200, R"({"echo":)" + body + "}", {}};
      },
      limits);
  self = &server;
  ASSERT_TRUE(serveUntil(server, [&] { return server.connections() == 2; }));
  ASSERT_TRUE(first.send(delivery("1")));
  ASSERT_TRUE(serveUntil(server, [&] { return server.connections() == 0; })) << handled.size();

  EXPECT_THROW(Peer{port}, std::runtime_error);  // the stop was carried out: nobody listens
  EXPECT_FALSE(nested);
  EXPECT_EQ(handled, (std::vector<std::string>{"1", "2"}));
  for (Peer* peer : {&first, &second}) {
    const std::string answer = peer->answers();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(peer->closedWithin(1s));
  }
  EXPECT_NE(first.sent().find(R"({"echo":1})"), std::string::npos) << first.sent();
  EXPECT_NE(second.sent().find(R"({"echo":2})"), std::string::npos) << second.sent();
}

}  // namespace
}  // namespace handlertest
