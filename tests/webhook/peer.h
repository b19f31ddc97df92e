// A raw client connection for the webhook's tests, with a time-out on every wait, so that each byte the
// server gets is the test's choice.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

namespace webhooktest {

using namespace std::chrono_literals;

// A raw client connection with time-outs on every wait.
class Peer {
 public:
  explicit Peer(uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("connect failed");
  }
  ~Peer() { close(); }
  void close() {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool send(const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads until `count` answers are whole (by their Content-Length) or the server closes; "" on a time-out.
  std::string answers(size_t count = 1, std::chrono::milliseconds timeout = 5s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (whole() < count && !closed) {
      if (!readSome(until)) return "";
    }
    return received;
  }
  // Whether the server closes the connection (after anything it sends) within `timeout`.
  bool closedWithin(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!closed)
      if (!readSome(until)) return false;
    return true;
  }

 private:
  bool readSome(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      closed = true;
    else
      received.append(buffer, static_cast<size_t>(n));
    return true;
  }
  size_t whole() const {
    size_t count = 0, at = 0;
    for (;;) {
      const size_t end = received.find("\r\n\r\n", at);
      if (end == std::string::npos) return count;
      const size_t length = received.find("Content-Length: ", at);
      const size_t bodyLength = length < end ? std::stoul(received.substr(length + 16)) : 0;
      if (received.size() < end + 4 + bodyLength) return count;
      at = end + 4 + bodyLength;
      ++count;
    }
  }

  int fd;
  std::string received;
  bool closed = false;
};

}  // namespace webhooktest
