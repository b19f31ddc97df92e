// One of the console's two descriptors; not installed.
#pragma once

#include <string_view>

namespace Log {

// Standard output or standard error, written with write(2) (send(2) for a socket such as the
// journal's). A line cut short (a full disk, a non-blocking console that took only a part) costs
// that line only: the next one starts on a line of its own.
class ConsoleStream {
 public:
  explicit ConsoleStream(int descriptor) : fd(descriptor) {}
  ~ConsoleStream();
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;

  // From now on a write never waits. A pipe or a terminal is opened anew through /proc/self/fd with
  // a non-blocking description of its own: setting O_NONBLOCK on the inherited one would change it
  // for every process that shares it, such as the shell of a terminal. A regular file never holds
  // a write up; a socket is written with MSG_DONTWAIT.
  void makeNonBlocking();
  // False when the line was not taken whole.
  bool write(std::string_view line);
  // When both write to the same file or socket (standard error inherited from standard output, as a
  // service's journal stream is), a line cut on one ends before the other's next line starts.
  void shareLineEndsWith(ConsoleStream& other);

 private:
  int fd;
  bool own = false;     // fd was opened here
  bool socket = false;  // written with send(2)
  bool nonBlocking = false;
  bool ownMidLine = false;
  bool* midLine = &ownMidLine;  // the last write to the file ended inside a line
};

}  // namespace Log
