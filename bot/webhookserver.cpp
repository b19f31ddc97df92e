#include "webhookserver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "Log.h"
#include "webhookrequest.h"

namespace {

constexpr size_t READ_CHUNK = 64 * 1024;
constexpr const char* SECRET_HEADER = "x-telegram-bot-api-secret-token";
constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Unknown";
  }
}

// Sets a flag while the bot's own code runs (a handler, an answer's sender) and puts back what it was.
class Flagged {
 public:
  explicit Flagged(bool& flag) : flag(flag), was(flag) { flag = true; }
  ~Flagged() { flag = was; }
  Flagged(const Flagged&) = delete;
  Flagged& operator=(const Flagged&) = delete;

 private:
  bool& flag;
  const bool was;
};

}  // namespace

bool sameSecret(std::string_view given, std::string_view expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i)
    difference |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
  return difference == 0;
}

struct WebhookServer::Connection {
  enum State { HEAD, BODY, WRITING, DRAINING };
  int fd;
  State state = HEAD;
  bool begun = true;  // a request has begun (a new connection counts as one): the head's deadline runs
  bool closed = false;
  Clock::time_point deadline;
  std::string in;            // read and not yet taken
  size_t bodyLength = 0;     // BODY
  std::string out;           // WRITING
  size_t written = 0;
  bool closeAfter = false;   // after the answer: DRAINING when the request's body was left unread
  bool drainAfter = false;
  std::function<void(bool)> sent;

  // Kept alive between requests, nothing of the next one read.
  bool idle() const { return !closed && state == HEAD && !begun && in.empty(); }
};

WebhookServer::WebhookServer(int listener, std::string path, std::string secret, size_t maxConnections,
                             Handler handler, Limits limits)
    : listener(listener),
      path(std::move(path)),
      secret(std::move(secret)),
      maxConnections(maxConnections),
      handler(std::move(handler)),
      limits(limits) {}

WebhookServer::~WebhookServer() {
  for (auto& c : open) close(*c, false);
  if (listener >= 0) ::close(listener);
}

std::vector<pollfd> WebhookServer::descriptors() const {
  std::vector<pollfd> fds;
  if (handling) return fds;  // nothing would take what they hold
  const bool room = open.size() < maxConnections ||
                    std::any_of(open.begin(), open.end(), [](const auto& c) { return c->idle(); });
  if (listener >= 0 && room && Clock::now() >= acceptAgainAt) fds.push_back({listener, POLLIN, 0});
  for (const auto& c : open) {
    if (c->closed) continue;
    fds.push_back({c->fd, static_cast<short>(c->state == Connection::WRITING ? POLLOUT : POLLIN), 0});
  }
  return fds;
}

void WebhookServer::serve(const std::vector<pollfd>& ready) {
  if (handling) return;
  for (const pollfd& p : ready) {
    if (p.revents == 0) continue;
    if (p.fd == listener && listener >= 0) {
      if (!stopping) accept();
      continue;
    }
    const auto c = std::find_if(open.begin(), open.end(), [&](const auto& c) { return c->fd == p.fd && !c->closed; });
    if (c == open.end()) continue;
    if ((*c)->state == Connection::WRITING) {
      writeTo(**c);
      proceed(**c);  // what the front sent behind the request just answered
    } else {
      readFrom(**c);
    }
  }
  enforceDeadlines();
  std::erase_if(open, [](const auto& c) { return c->closed; });
  if (stopping && listener >= 0) stopAccepting();  // asked for while a handler ran
}

std::chrono::milliseconds WebhookServer::untilDeadline() const {
  auto earliest = acceptAgainAt > Clock::now() ? acceptAgainAt : Clock::time_point::max();
  for (const auto& c : open)
    if (!c->closed) earliest = std::min(earliest, c->deadline);
  if (earliest == Clock::time_point::max()) return std::chrono::milliseconds::max();
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()));
}

void WebhookServer::stopAccepting() {
  stopping = true;
  if (handling) return;
  if (listener >= 0) ::close(listener);
  listener = -1;
  // A connection with nothing read yet may hold a request the front has just sent: it is taken if it is
  // there now, else the connection goes.
  for (auto& c : open) {
    if (c->state != Connection::HEAD || !c->in.empty()) continue;
    readFrom(*c);
    if (!c->closed && c->state == Connection::HEAD && c->in.empty()) close(*c, false);
  }
  std::erase_if(open, [](const auto& c) { return c->closed; });
}

size_t WebhookServer::connections() const { return open.size(); }

// At the limit, a connection that waits goes before one kept alive with nothing to do: a front keeps
// idle connections open for a minute, which would otherwise hold the room from a new one.
void WebhookServer::accept() {
  for (;;) {
    std::erase_if(open, [](const auto& c) { return c->closed; });
    auto spare = open.end();
    if (open.size() >= maxConnections) {
      // One that is idle but holds a request read now is no longer idle.
      for (spare = open.begin(); spare != open.end(); ++spare) {
        if (!(*spare)->idle()) continue;
        readFrom(**spare);
        if ((*spare)->idle()) break;
      }
      if (spare == open.end()) return;
    }
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;  // none waits
      // EMFILE, ENFILE, ENOBUFS: the connection waits in the backlog while a descriptor is freed.
      if (!acceptFailing)
        Log::warn << "accepting a webhook connection failed: " << std::strerror(errno) << "; trying again shortly";
      acceptFailing = true;
      acceptAgainAt = Clock::now() + ACCEPT_PAUSE;
      return;
    }
    acceptFailing = false;
    if (spare != open.end()) close(**spare, false);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->deadline = Clock::now() + limits.head;
    open.push_back(std::move(c));
  }
}

void WebhookServer::readFrom(Connection& c) {
  char buffer[READ_CHUNK];
  const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    // The front went, or reset the connection: a request it had begun is not handled.
    close(c, false);
    return;
  }
  if (c.state == Connection::DRAINING) return;
  if (c.state == Connection::HEAD && !c.begun) {
    c.begun = true;
    c.deadline = Clock::now() + limits.head;
  }
  c.in.append(buffer, static_cast<size_t>(n));
  proceed(c);
}

// Takes what has arrived: a head, then the body, then whatever the front sent after it.
void WebhookServer::proceed(Connection& c) {
  while (!c.closed) {
    if (c.state == Connection::HEAD) {
      const size_t end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (c.in.size() > limits.maxHead) refuse(c, 431, "its head is too large");
        return;
      }
      if (end > limits.maxHead) return refuse(c, 431, "its head is too large");
      takeHead(c, end);
    } else if (c.state == Connection::BODY) {
      if (c.in.size() < c.bodyLength) return;
      const std::string body = c.in.substr(0, c.bodyLength);
      c.in.erase(0, c.bodyLength);
      handle(c, body);
    } else {
      return;
    }
  }
}

void WebhookServer::takeHead(Connection& c, size_t headEnd) {
  const auto head = parseHead(std::string_view(c.in).substr(0, headEnd));
  c.in.erase(0, headEnd + 4);
  if (!head) return refuse(c, 400, "it is not an HTTP/1.1 request");
  c.closeAfter = !head->keepAlive;
  if (head->method != "POST") return refuse(c, 405, "its method is not POST");
  if (head->path != path) return refuse(c, 404, "it is not for the webhook's path");
  const auto given = head->headers.find(SECRET_HEADER);
  if (given == head->headers.end()) return refuse(c, 401, "it carries no secret token");
  if (!sameSecret(given->second, secret)) return refuse(c, 403, "its secret token is wrong");
  if (head->headers.count("transfer-encoding")) return refuse(c, 501, "its body is not sent by its length");
  const auto length = head->headers.find("content-length");
  const auto bodyLength = length == head->headers.end() ? std::nullopt : contentLength(length->second);
  if (!bodyLength) return refuse(c, 411, "its length is not given");
  if (*bodyLength > limits.maxBody) return refuse(c, 413, "its body is over the limit");
  c.state = Connection::BODY;
  c.bodyLength = static_cast<size_t>(*bodyLength);
  c.deadline = Clock::now() + limits.body;
  const auto expect = head->headers.find("expect");
  if (expect != head->headers.end() && expect->second == "100-continue" && c.in.size() < c.bodyLength) {
    static const std::string proceedNow = "HTTP/1.1 100 Continue\r\n\r\n";
    if (::send(c.fd, proceedNow.data(), proceedNow.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(proceedNow.size()))
      close(c, true);
  }
}

void WebhookServer::handle(Connection& c, const std::string& body) {
  const auto began = Clock::now();
  Answer a;
  {
    const Flagged working(handling);
    a = handler(body);
  }
  // Nothing was read meanwhile: what came in that time is not late.
  const auto spent = Clock::now() - began;
  for (auto& other : open)
    if (other.get() != &c) other->deadline += spent;
  answer(c, a.status, a.body, std::move(a.sent), false);
}

// The answer goes out and the connection closes after it; the body that may follow is read and dropped
// for a while, as closing a socket with unread data would reset it and lose the answer.
void WebhookServer::refuse(Connection& c, int status, const char* why) {
  const bool first = std::find(refusalsSeen.begin(), refusalsSeen.end(), status) == refusalsSeen.end();
  if (first) refusalsSeen.push_back(status);
  Log::Entry(first ? Log::WARN : Log::DEBUG) << "a webhook request was refused with " << status << ": " << why
                                             << (first ? " (further refusals of this kind are DEBUG lines)" : "");
  c.in.clear();
  c.drainAfter = true;
  answer(c, status, reason(status), {}, true);
}

void WebhookServer::answer(Connection& c, int status, const std::string& body, std::function<void(bool)> sent,
                           bool close) {
  c.closeAfter = c.closeAfter || close || stopping;
  std::string& out = c.out;
  out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  if (!body.empty())
    out += status == 200 ? "Content-Type: application/json\r\n" : "Content-Type: text/plain\r\n";
  if (status == 405) out += "Allow: POST\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (c.closeAfter) out += "Connection: close\r\n";
  out += "\r\n";
  out += body;
  c.written = 0;
  c.sent = std::move(sent);
  c.state = Connection::WRITING;
  c.deadline = Clock::now() + limits.body;
  writeTo(c);
}

void WebhookServer::writeTo(Connection& c) {
  while (c.written < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // the next POLLOUT goes on
    if (n < 0) return close(c, false);
    c.written += static_cast<size_t>(n);
  }
  written(c);
}

void WebhookServer::written(Connection& c) {
  tell(c, true);
  c.out.clear();
  if (c.drainAfter) {
    c.state = Connection::DRAINING;
    c.deadline = Clock::now() + limits.drain;
    return;
  }
  if (c.closeAfter) return close(c, false);
  c.state = Connection::HEAD;
  c.begun = !c.in.empty();
  c.deadline = Clock::now() + (c.begun ? limits.head : limits.idle);
}

void WebhookServer::close(Connection& c, bool cut) {
  if (c.closed) return;
  if (cut) Log::debug << "a webhook connection was cut off: it did not send its request in time";
  tell(c, false);
  ::close(c.fd);
  c.closed = true;
}

void WebhookServer::tell(Connection& c, bool whole) {
  if (!c.sent) return;
  const Flagged working(handling);
  std::exchange(c.sent, {})(whole);
}

void WebhookServer::enforceDeadlines() {
  const auto now = Clock::now();
  for (auto& c : open) {
    if (c->closed || now < c->deadline) continue;
    const bool slowSender = (c->state == Connection::HEAD && c->begun) || c->state == Connection::BODY;
    close(*c, slowSender);
  }
}
