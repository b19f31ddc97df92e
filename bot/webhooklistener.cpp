/*
 * Obtains the one listening stream socket the webhook is served on, by binding a TCP address,
 * binding a Unix path or adopting the descriptor systemd passed. openListener picks the way from
 * the config, and each way ends with a non-blocking, close-on-exec descriptor that the caller owns
 * and must close. While a new socket is being set up a guard object holds it, so a throw at any
 * step closes it. Failures leave as ListenError, with the system's reason where a system call gave
 * one.
 */
#include "webhooklistener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The first descriptor systemd passes (sd_listen_fds(3)).
constexpr int LISTEN_FDS_START = 3;

// The errno value comes in as an argument because closing the guarded socket during unwinding may
// change errno.
[[noreturn]] void fail(const std::string& what, int savedErrno) {
  throw ListenError(what + ": " + std::strerror(savedErrno));
}

// Closes the socket unless released: every failure after socket() must not leak it.
class Socket {
 public:
  explicit Socket(int fd) : fd(fd) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd; }
  // Leaves -1 behind, which the destructor skips, so the descriptor has one owner at a time.
  int release() { return std::exchange(fd, -1); }

 private:
  int fd;
};

// Ownership passes to the caller only after listen has succeeded; when it fails the guard still
// holds the descriptor and closes it.
int listening(Socket& socket, const std::string& where) {
  if (::listen(socket.get(), SOMAXCONN) != 0) fail("can't listen on " + where, errno);
  return socket.release();
}

}  // namespace

int listenTcp(const std::string& host, uint16_t port) {
  // sockaddr_storage is large and aligned enough for either family. `length` must be that of the
  // family in use, as bind is given it along with the address.
  sockaddr_storage address{};
  socklen_t length;
  // An IPv6 address has a colon and a numeric IPv4 address has none, so the host alone decides the
  // family.
  const bool v6 = host.find(':') != std::string::npos;
  if (v6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    if (inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) != 1) throw ListenError("not an IPv6 address: " + host);
    length = sizeof in6;
  } else {
    auto& in4 = reinterpret_cast<sockaddr_in&>(address);
    in4.sin_family = AF_INET;
    in4.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &in4.sin_addr) != 1) throw ListenError("not an IPv4 address: " + host);
    length = sizeof in4;
  }
  const std::string where = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  Socket socket(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) fail("can't make a socket for " + where, errno);
  // A restart binds again at once, while the last run's connections linger in TIME_WAIT.
  const int on = 1;
  if (setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    fail("can't set SO_REUSEADDR for " + where, errno);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
    fail("can't bind " + where, errno);
  return listening(socket, where);
}

int listenUnix(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Checked here as well as in readListen, since this function can be called directly and the copy
  // below writes size + 1 bytes, the NUL included.
  if (path.empty() || path.size() >= sizeof address.sun_path) throw ListenError("unusable socket path: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // The confined bot can't remove its socket when it ends; the next start does.
  struct stat existing {};
  // bind fails on a path that exists, so an old socket has to go first. lstat doesn't follow a
  // symbolic link: a link counts as something else and is refused, as is a regular file, so
  // neither is deleted.
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) throw ListenError("can't listen on " + path + ": something else is there");
    if (unlink(path.c_str()) != 0) fail("can't replace the old socket " + path, errno);
  }
  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) fail("can't make a socket for " + path, errno);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    fail("can't bind " + path, errno);
  return listening(socket, path);
}

int systemdListener() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  // The variables can be inherited from a parent process they were meant for; only a LISTEN_PID
  // equal to this process's own id makes descriptor 3 ours to use.
  if (!pid || !fds || std::strtol(pid, nullptr, 10) != getpid())
    throw ListenError("telegram.webhook.listen is not set and systemd passed no socket (LISTEN_FDS)");
  if (std::strcmp(fds, "1") != 0)
    throw ListenError(std::string("systemd passed ") + fds + " sockets (LISTEN_FDS); the webhook takes one");
  const int fd = LISTEN_FDS_START;
  int type = 0, accepting = 0;
  socklen_t size = sizeof type;
  // getsockopt also fails when the descriptor is closed or is no socket at all, so this covers
  // those cases along with a datagram socket.
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
    throw ListenError("the socket systemd passed is not a stream socket");
  // getsockopt writes the length it used back into `size`, so it is set again before the second
  // call.
  size = sizeof accepting;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0 || !accepting)
    throw ListenError("the socket systemd passed is not listening");
  // The status flags are read first so that O_NONBLOCK is added to those already set.
  // Close-on-exec is a descriptor flag and takes a call of its own.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
    fail("can't make the socket systemd passed non-blocking", errno);
  return fd;
}

int openListener(const WebhookConfig& config) {
  switch (config.listen) {
    case WebhookConfig::Listen::TCP:
      return listenTcp(config.host, config.port);
    case WebhookConfig::Listen::UNIX:
      return listenUnix(config.unixPath);
    case WebhookConfig::Listen::SYSTEMD:
      break;
  }
  return systemdListener();
}

// Tells which port the kernel chose after listenTcp was given 0. The result is 0 when the address
// can't be read or the socket is not an IP one, such as a Unix socket.
uint16_t boundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  return 0;
}
