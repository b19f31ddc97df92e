/*
 * Writes console lines straight to a descriptor and keeps a flag for a line that was cut short, so
 * that write() can end it before the next one starts.
 */
#include "consolestream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace Log {

ConsoleStream::~ConsoleStream() {
  if (own) ::close(fd);
}

void ConsoleStream::makeNonBlocking() {
  if (nonBlocking) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  if (S_ISSOCK(info.st_mode)) {
    // A socket can't be opened through /proc, so only the way it is written changes.
    socket = nonBlocking = true;
  } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int reopened = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (reopened < 0) return;  // no /proc: the console stays as it is
    fd = reopened;
    own = nonBlocking = true;
  }
}

bool ConsoleStream::write(std::string_view line) {
  std::string broken;
  if (*midLine) {
    broken = "\n" + std::string(line);
    line = broken;
  }
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = socket ? ::send(fd, line.data() + done, line.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                             : ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // If only the first byte of "\nabc\n" is taken, the flag clears: the old line is ended and
  // nothing of the new one is out. If none is taken, it stays as it was.
  if (done > 0) *midLine = line[done - 1] != '\n';
  return done == line.size();
}

void ConsoleStream::shareLineEndsWith(ConsoleStream& other) {
  struct stat mine {};
  struct stat theirs {};
  const bool same = ::fstat(fd, &mine) == 0 && ::fstat(other.fd, &theirs) == 0 && mine.st_dev == theirs.st_dev &&
                    mine.st_ino == theirs.st_ino;
  // The other stream may now point into this one, so this one must outlive its writes.
  other.midLine = same ? midLine : &other.ownMidLine;
}

}  // namespace Log
