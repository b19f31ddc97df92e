/*
 * Opens a datagram socket to the address in $NOTIFY_SOCKET and sends messages over it without
 * waiting. connectFromEnvironment() hands out an object only after connect() has succeeded, and
 * send() relies on that, since it names no destination.
 */
#include "notifysocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "Log.h"

std::unique_ptr<NotifySocket> NotifySocket::connectFromEnvironment() {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (!name || !*name) return nullptr;
  const size_t length = std::strlen(name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A name as long as the array is refused as well, which leaves a path room for its terminator.
  if ((name[0] != '/' && name[0] != '@') || length >= sizeof address.sun_path) {
    Log::warn << "NOTIFY_SOCKET is neither a path nor an abstract name that fits a socket address; the "
                 "service manager is not told how the bot is doing";
    return nullptr;
  }
  std::memcpy(address.sun_path, name, length);
  // An abstract name starts with a zero byte and is exactly as long as given, without a terminator.
  if (name[0] == '@') address.sun_path[0] = '\0';
  // A path of 10 characters counts 11 bytes, the last being a zero left by address{}; an abstract
  // name of 10 counts 10.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (name[0] == '/' ? 1 : 0));

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    const int error = errno;
    Log::warn << "can't make a socket for the service manager's notifications: " << std::strerror(error);
    return nullptr;
  }
  // The object owns the descriptor from here on, so the return after a failed connect() closes it.
  auto socket = std::make_unique<NotifySocket>(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    const int error = errno;
    Log::warn << "can't reach the service manager's socket " << name << ": " << std::strerror(error);
    return nullptr;
  }
  return socket;
}

NotifySocket::~NotifySocket() { ::close(fd); }

void NotifySocket::send(const std::string& message) const {
  // MSG_NOSIGNAL: a manager that went away must not end the bot.
  (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}
