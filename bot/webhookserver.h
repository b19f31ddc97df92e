#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The HTTP/1.1 server that takes a webhook's deliveries from the front, on the caller's thread: the
// caller waits on descriptors() (poll, or beside libcurl's sockets) and hands what it found to serve().
// No thread and no blocking call: the bot has one thread, and its system-call filter admits no other.
//
// Only POST to the webhook's path with the secret token is handled; everything else is answered and
// closed without reaching the handler. A request must arrive whole within its deadlines, so a sender
// that trickles its head or body holds its connection only that long.
//
// The handler may wait (for room among the client's requests), and the caller's loop goes on meanwhile:
// while it runs (or an answer's sender does) the server has nothing to wait for and serve() does
// nothing, so no connection is read, closed or freed under it, and the time a handler takes counts
// against no connection's deadline.
class WebhookServer {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    size_t maxHead = 16 * 1024;
    size_t maxBody = 1024 * 1024;
    std::chrono::milliseconds head{5000};   // from a request's first byte (a connection's accept) to its blank line
    std::chrono::milliseconds body{5000};   // from the head's end to the body's last byte; also to write the answer
    std::chrono::milliseconds idle{75000};  // between requests on a kept-alive connection, past nginx's 60 s
    std::chrono::milliseconds drain{2000};  // reading what follows a refusal, so the sender sees the answer
  };
  // What a delivery is answered with.
  struct Answer {
    int status = 200;
    std::string body;                     // JSON, or empty
    std::function<void(bool sent)> sent;  // told whether the answer went out whole
  };
  // Handles one delivery's body; status 200 once the update is handled, else 400 or 500.
  using Handler = std::function<Answer(const std::string& body)>;

  // Takes `listener`, a listening stream socket, and closes it when done.
  WebhookServer(int listener, std::string path, std::string secret, size_t maxConnections, Handler handler,
                Limits limits);
  ~WebhookServer();
  WebhookServer(const WebhookServer&) = delete;
  WebhookServer& operator=(const WebhookServer&) = delete;

  // What to wait for: the listening socket while there is room for a connection (an idle kept-alive one
  // gives way to a new one), and each connection; nothing while the handler runs.
  std::vector<pollfd> descriptors() const;
  // Serves what a wait on descriptors() found (revents filled in; entries may be missing or extra), then
  // ends the connections whose deadline has passed. Called while the handler runs, it returns at once.
  void serve(const std::vector<pollfd>& ready);
  // How long the caller may wait before serve() has a deadline to enforce.
  std::chrono::milliseconds untilDeadline() const;
  // No connection is taken from now on, idle ones are closed; requests that have begun are finished and
  // their connections closed after the answer. Called while the handler runs, that is done once it has
  // returned, before the serve() that called it returns.
  void stopAccepting();
  size_t connections() const;

 private:
  struct Connection;
  void accept();
  void readFrom(Connection& c);
  void proceed(Connection& c);
  void takeHead(Connection& c, size_t headEnd);
  void handle(Connection& c, const std::string& body);
  void refuse(Connection& c, int status, const char* why);
  void answer(Connection& c, int status, const std::string& body, std::function<void(bool)> sent, bool close);
  void writeTo(Connection& c);
  void written(Connection& c);
  void tell(Connection& c, bool whole);  // the answer's sender: whether it went out whole
  void close(Connection& c, bool cut);
  void enforceDeadlines();

  int listener;
  const std::string path;
  const std::string secret;
  const size_t maxConnections;
  const Handler handler;
  const Limits limits;
  bool stopping = false;
  bool handling = false;  // the handler runs: see the class's comment
  // Out of descriptors: the listening socket would be ready again at once, so it rests until then.
  Clock::time_point acceptAgainAt{};
  bool acceptFailing = false;  // said once until a connection is taken again
  std::vector<std::unique_ptr<Connection>> open;
  std::vector<int> refusalsSeen;  // statuses already reported at WARN
};

// Whether `given` equals `expected`, in a time that depends only on `expected`'s length: the secret
// must not be guessable byte by byte from how fast a wrong one is refused.
bool sameSecret(std::string_view given, std::string_view expected);
