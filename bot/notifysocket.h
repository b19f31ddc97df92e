#pragma once

#include <memory>
#include <string>

// The service manager's notification socket, as sd_notify(3) describes it: each message is one
// datagram to the AF_UNIX socket that $NOTIFY_SOCKET names, a path or, after a leading "@", an
// abstract name. Connected before the confinement: the chroot hides the path, and the filter
// allows no Unix socket to be made.
class NotifySocket {
 public:
  // Null when $NOTIFY_SOCKET is unset or empty (not run by a service manager that listens), and
  // after one WARN line when the socket it names can't be reached.
  static std::unique_ptr<NotifySocket> connectFromEnvironment();
  explicit NotifySocket(int descriptor) : fd(descriptor) {}
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // Never blocks; a message the manager did not take is lost.
  void send(const std::string& message) const;

 private:
  int fd;
};
