// One connection's life: the TLS handshake, then request after request until the client goes, the
// keep-alive time passes or the emulator stops (which shuts the socket down).
#include "connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <type_traits>

namespace emulator::detail {
namespace {

constexpr std::chrono::seconds kReadTimeout{5}, kWriteTimeout{5};  // within one request, as cpp-httplib's

// Whether the request being handled on this thread is to get no answer: each connection has a thread of its own.
thread_local bool dropping = false;
thread_local uint64_t connectionSerial = 0;

bool waitFor(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  int n;
  do n = ::poll(&p, 1, static_cast<int>(timeout.count()));
  while (n < 0 && errno == EINTR);
  return n > 0;
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0 || addr.ss_family != AF_INET) return;
  const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(in.sin_port);
}

// A socket, with TLS or without, read through a buffer: cpp-httplib reads a request's head a byte at a time.
class Connection : public httplib::Stream {
 public:
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  // Whether a next request starts within the keep-alive time.
  bool nextRequest(std::chrono::seconds keepAlive) { return buffered() || waitFor(fd_, POLLIN, keepAlive); }

  bool is_readable() const override { return buffered() || waitFor(fd_, POLLIN, kReadTimeout); }
  bool is_writable() const override { return waitFor(fd_, POLLOUT, kWriteTimeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      if (!is_readable()) return -1;
      ssize_t n = receive(buffer_, sizeof buffer_);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, end_ - begin_);
    std::copy_n(buffer_ + begin_, n, ptr);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (dropping || !is_writable()) return -1;
    if (ssl_) {
      int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
      return n > 0 ? n : -1;
    }
    ssize_t n;
    do n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  bool buffered() const { return begin_ != end_ || (ssl_ && SSL_pending(ssl_) > 0); }

  ssize_t receive(char* ptr, size_t size) {
    if (ssl_) {
      int n = SSL_read(ssl_, ptr, static_cast<int>(size));
      return n > 0 ? n : -1;
    }
    ssize_t n;
    do n = ::recv(fd_, ptr, size, 0);
    while (n < 0 && errno == EINTR);
    return n;
  }

  int fd_;
  SSL* ssl_;
  char buffer_[4096];
  size_t begin_ = 0, end_ = 0;
};

template <class Base>
class QuietServer : public Base {
 public:
  template <class... Args>
  explicit QuietServer(std::chrono::seconds keepAlive, Args&&... args)
      : Base(std::forward<Args>(args)...), keepAlive_(keepAlive) {
    // Only for the Keep-Alive header that cpp-httplib writes: this loop keeps a connection for any
    // number of requests, up to keepAlive apart.
    this->set_keep_alive_timeout(keepAlive.count());
    this->set_keep_alive_max_count(1'000'000'000);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    connectionSerial = ++accepted_;
    SSL* ssl = nullptr;
    bool ready = true;
    if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) {
      ssl = SSL_new(this->ssl_context());
      ready = ssl && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1;
    }
    if (ready) {
      Connection connection(sock, ssl);
      bool closed = false;
      dropping = false;
      while (!closed && !dropping && connection.nextRequest(keepAlive_) &&
             this->process_request(connection, false, closed, [ssl](httplib::Request& req) { req.ssl = ssl; })) {
      }
      if (ssl) SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ready;
  }

  std::chrono::seconds keepAlive_;
  std::atomic<uint64_t> accepted_{0};
};

}  // namespace

void dropConnection() { dropping = true; }

uint64_t connectionOfRequest() { return connectionSerial; }

std::unique_ptr<httplib::Server> makeServer(std::chrono::seconds keepAlive) {
  return std::make_unique<QuietServer<httplib::Server>>(keepAlive);
}

std::unique_ptr<httplib::Server> makeTlsServer(const std::function<bool(SSL_CTX&)>& setup,
                                               std::chrono::seconds keepAlive) {
  return std::make_unique<QuietServer<httplib::SSLServer>>(keepAlive, setup);
}

}  // namespace emulator::detail
