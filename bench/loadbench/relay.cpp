#include "relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace loadbench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadSize = 64 * 1024;
constexpr size_t kMaxQueued = 4 * 1024 * 1024;  // a direction stops reading with this much on the wire

struct Chunk {
  Clock::time_point due;
  std::string bytes;  // empty: the sender's end of stream
};

// Bytes read from one socket, on their way to the other.
struct Direction {
  std::deque<Chunk> wire;
  size_t onWire = 0;     // bytes
  size_t written = 0;    // of the first chunk
  bool ended = false;    // the sender's end of stream was read
  bool shut = false;     // and passed on
  bool blocked = false;  // the receiver took less than was due
};

struct Link {
  int down = -1, up = -1;  // the connecting side's socket, the upstream one
  Clock::time_point opened;
  Direction toUp, toDown;
  bool broken = false;
};

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void noDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  noDelay(fd);
  return fd;
}

// Passes on what is due; a receiver that takes less leaves the rest for its POLLOUT.
void flush(Direction& d, int to, Clock::time_point now, bool& broken) {
  d.blocked = false;
  while (!d.wire.empty() && d.wire.front().due <= now) {
    Chunk& c = d.wire.front();
    if (c.bytes.empty()) {
      ::shutdown(to, SHUT_WR);
      d.shut = true;
      d.wire.pop_front();
      continue;
    }
    const ssize_t n = ::send(to, c.bytes.data() + d.written, c.bytes.size() - d.written, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        d.blocked = true;
      else if (errno != EINTR)
        broken = true;
      return;
    }
    d.written += static_cast<size_t>(n);
    if (d.written < c.bytes.size()) continue;
    d.onWire -= c.bytes.size();
    d.written = 0;
    d.wire.pop_front();
  }
}

// Reads what the sender has; each chunk is due one way after it was read, and not before `notBefore`.
void take(Direction& d, int from, Clock::time_point due, bool& broken) {
  char buf[kReadSize];
  const ssize_t n = ::recv(from, buf, sizeof buf, 0);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) broken = true;
    return;
  }
  if (n == 0) d.ended = true;
  d.onWire += static_cast<size_t>(n);
  d.wire.push_back({due, std::string(buf, static_cast<size_t>(n))});
}

short interest(const Direction& reading, const Direction& writing) {
  short events = 0;
  if (!reading.ended && reading.onWire < kMaxQueued) events |= POLLIN;
  if (writing.blocked) events |= POLLOUT;
  return events;
}

}  // namespace

Relay::Relay(int upstreamPort, std::chrono::milliseconds oneWay) : upstream_(upstreamPort), oneWay_(oneWay) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (listener_ < 0 || wake_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, SOMAXCONN) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (listener_ >= 0) ::close(listener_);
    if (wake_ >= 0) ::close(wake_);
    throw std::runtime_error("the relay cannot listen");
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
  const uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) != sizeof one) std::abort();  // the thread would never end
  thread_.join();
  ::close(listener_);
  ::close(wake_);
}

void Relay::run() {
  std::list<Link> links;
  std::vector<pollfd> fds;
  for (;;) {
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    for (Link& l : links) {
      flush(l.toUp, l.up, now, l.broken);
      flush(l.toDown, l.down, now, l.broken);
      for (const Direction* d : {&l.toUp, &l.toDown})
        if (!d->blocked && !d->wire.empty()) next = std::min(next.value_or(d->wire.front().due), d->wire.front().due);
    }
    links.remove_if([](Link& l) {
      if (!l.broken && !(l.toUp.shut && l.toDown.shut)) return false;
      ::close(l.down);
      ::close(l.up);
      return true;
    });

    fds.assign({{wake_, POLLIN, 0}, {listener_, POLLIN, 0}});
    for (const Link& l : links) {
      // A socket with nothing asked of it is left out: its hang-up would wake the loop over and over.
      const short down = interest(l.toUp, l.toDown), up = interest(l.toDown, l.toUp);
      fds.push_back({down ? l.down : -1, down, 0});
      fds.push_back({up ? l.up : -1, up, 0});
    }
    timespec wait{};
    if (next) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*next - now).count();
      wait = {static_cast<time_t>(std::max<int64_t>(ns, 0) / 1'000'000'000),
              static_cast<long>(std::max<int64_t>(ns, 0) % 1'000'000'000)};
    }
    if (::ppoll(fds.data(), fds.size(), next ? &wait : nullptr, nullptr) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;

    const auto read = Clock::now();
    size_t i = 2;
    for (Link& l : links) {
      const pollfd& down = fds[i++];
      const pollfd& up = fds[i++];
      // A new connection's first bytes also wait for the handshake's round trip, which loopback skips.
      if (down.revents & (POLLIN | POLLHUP | POLLERR))
        take(l.toUp, l.down, std::max(read, l.opened + 2 * oneWay_) + oneWay_, l.broken);
      if (up.revents & (POLLIN | POLLHUP | POLLERR)) take(l.toDown, l.up, read + oneWay_, l.broken);
    }
    if (fds[1].revents & POLLIN) {
      for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
        const int up = connectTo(upstream_);
        if (up < 0) {
          ::close(fd);  // nobody upstream: the connection ends as it began
          continue;
        }
        noDelay(fd);
        ++connections_;
        Link& l = links.emplace_back();
        l.down = fd;
        l.up = up;
        l.opened = read;
      }
    }
  }
  for (Link& l : links) {
    ::close(l.down);
    ::close(l.up);
  }
}

}  // namespace loadbench
