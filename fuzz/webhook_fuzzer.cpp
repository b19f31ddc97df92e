// The webhook's server, fed what a front may send on one connection: a request head, a body framed by its
// length, what follows it. The server runs as the bot runs it, on a real socket pair in this process.
// Whatever comes, it ends the connection once the sender has, it hands over bodies that are parts of what
// was sent, in order and within the limit, and what it sends back is a series of well-formed answers,
// one 200 for each body handed over and none after one that says it closes. And behind a delivery the
// same bytes are taken as they are alone.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "everyline.h"
#include "fault.h"
#include "webhookserver.h"

namespace {

const std::string PATH = "/hook";
const std::string SECRET = "s3cret-_token";

// Small, so that inputs reach them.
WebhookServer::Limits limits() {
  WebhookServer::Limits l;
  l.maxHead = 1024;
  l.maxBody = 2048;
  return l;
}

// A socket listening on a fresh abstract name, and a connection to it.
struct Sockets {
  int listener = -1;
  int client = -1;
};

Sockets connected() {
  Sockets s;
  s.listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socklen_t length = sizeof(sa_family_t);  // the kernel picks an abstract name
  require(s.listener >= 0 && bind(s.listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
              listen(s.listener, 1) == 0,
          "no listening socket");
  length = sizeof address;
  require(getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length) == 0, "no socket name");
  s.client = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  require(s.client >= 0 && connect(s.client, reinterpret_cast<sockaddr*>(&address), length) == 0, "no connection");
  return s;
}

// The answers in what the server sent: each a status line, header lines, a blank line and as many bytes
// as its Content-Length says. Returns the statuses, 0 for one that is not well formed.
std::vector<int> statusesIn(std::string_view sent) {
  std::vector<int> statuses;
  while (!sent.empty()) {
    const size_t headEnd = sent.find("\r\n\r\n");
    if (sent.substr(0, 9) != "HTTP/1.1 " || headEnd == std::string_view::npos || headEnd < 12) return {0};
    const std::string_view head = sent.substr(0, headEnd + 2);
    const int status = std::stoi(std::string(head.substr(9, 3)));
    size_t length = 0;
    if (const size_t at = head.find("\r\nContent-Length: "); at != std::string_view::npos)
      length = std::stoul(std::string(head.substr(at + 18, head.find("\r\n", at + 2) - at - 18)));
    else if (status != 100)
      return {0};
    if (sent.size() < headEnd + 4 + length) return {0};
    statuses.push_back(status);
    const bool closes = head.find("\r\nConnection: close\r\n") != std::string_view::npos;
    sent.remove_prefix(headEnd + 4 + length);
    if (closes && !sent.empty()) return {0};
  }
  return statuses;
}

// What the server handed over and sent back for one connection's bytes.
struct Served {
  std::vector<std::string> bodies;
  std::string sent;
};

Served serve(std::string_view request) {
  const Sockets sockets = connected();
  Served served;
  WebhookServer server(sockets.listener, PATH, SECRET, 1,
                       [&](const std::string& body) {
                         served.bodies.push_back(body);
                         return WebhookServer::Answer{200, "{}", {}};
                       },
                       limits());

  // Sends what the socket takes, serves, reads what the server sent; until the server closes.
  size_t given = 0;
  bool ended = false;
  for (bool closed = false; !closed;) {
    if (given < request.size()) {
      const ssize_t n = send(sockets.client, request.data() + given, request.size() - given, MSG_NOSIGNAL);
      if (n > 0) given += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN) given = request.size();  // closed by the server before all was sent
    }
    if (given == request.size() && !ended) ended = shutdown(sockets.client, SHUT_WR) == 0;
    std::vector<pollfd> fds = server.descriptors();
    // All the server waits for is there: a wait that ends with nothing ready is a server stuck.
    require(poll(fds.data(), fds.size(), ended ? 1000 : 0) > 0 || !ended,
            "the server waits for nothing while the sender has sent all and ended");
    server.serve(fds);
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(sockets.client, buffer, sizeof buffer, 0);
      if (n > 0) {
        served.sent.append(buffer, static_cast<size_t>(n));
        continue;
      }
      closed = n == 0 || errno != EAGAIN;
      break;
    }
  }
  require(server.connections() == 0, "a connection kept after it was closed");
  close(sockets.client);
  return served;
}

// A delivery the server takes, and its answer.
const std::string DELIVERY = "POST " + PATH + " HTTP/1.1\r\nX-Telegram-Bot-Api-Secret-Token: " + SECRET +
                             "\r\nContent-Length: 2\r\n\r\n{}";
const std::string DELIVERED = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  takeEveryLogLine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const Served alone = serve(request);
  size_t from = 0;
  for (const std::string& body : alone.bodies) {
    require(body.size() <= limits().maxBody, "a body past the limit handed over");
    from = request.find(body, from);
    require(from != std::string_view::npos, "a body handed over that is not what was sent, in order");
    from += body.size();
  }
  const std::vector<int> statuses = statusesIn(alone.sent);
  require(statuses.empty() || statuses.back() != 0, "an answer that is not well formed");
  require(static_cast<size_t>(std::count(statuses.begin(), statuses.end(), 200)) == alone.bodies.size(),
          "other than one 200 for each body handed over");

  // Behind a delivery on a kept-alive connection, the same bytes are taken as on a connection of their
  // own: the server read the delivery to its end and no further, and kept nothing of it.
  const Served behind = serve(DELIVERY + std::string(request));
  require(behind.sent == DELIVERED + alone.sent, "other answers behind a delivery than alone");
  require(!behind.bodies.empty() && behind.bodies.front() == "{}" &&
              std::equal(alone.bodies.begin(), alone.bodies.end(), behind.bodies.begin() + 1, behind.bodies.end()),
          "other bodies behind a delivery than alone");
  return 0;
}
