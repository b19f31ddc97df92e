#include "outputs.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace Log {

namespace {

const char* const color_codes[8] = {"", "1;31;40m", "31m", "33m", "96m", "32m", "0m", "0m"};
// syslog(3) priorities: LOG_CRIT for FATAL, LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_INFO, and
// LOG_DEBUG for both DEBUG and TRACE.
const char* const priority_prefixes[8] = {"", "<2>", "<3>", "<4>", "<5>", "<6>", "<7>", "<7>"};

// An Entry made inside write() would come back into the same console, so the notice gets its time
// and WARN tag here.
std::string stamped(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%F %T][WARN ] ", &local);
  return stamp + text;
}

}  // namespace

ConsoleOutput::ConsoleOutput(Level max, int stdDescriptor, int errDescriptor)
    : Output(max), out(stdDescriptor), err(errDescriptor) {
  out.shareLineEndsWith(err);
}

void ConsoleOutput::setNonBlocking() {
  out.makeNonBlocking();
  err.makeNonBlocking();
  out.shareLineEndsWith(err);
}

std::string ConsoleOutput::decorated(Level level, std::string_view whole, std::string_view text) const {
  std::string shown;
  shown.reserve(whole.size() + 16);
  // The journal records each line's time and priority itself: there a line is its priority and text.
  if (priorityPrefixes) shown += priority_prefixes[level];
  if (coloredOutput) shown.append("\x1b[").append(color_codes[level]);
  shown += priorityPrefixes ? text : whole;
  if (coloredOutput) shown += "\x1b[0m";
  shown += '\n';
  return shown;
}

void ConsoleOutput::write(const Line& line) {
  ConsoleStream& stream = line.level <= WARN ? err : out;
  if (droppedLines > droppedSaid) {
    // Said on the stream of warnings, once it takes lines again.
    const std::string note = "the console did not take " + std::to_string(droppedLines - droppedSaid) + " line" +
                             (droppedLines - droppedSaid == 1 ? "" : "s");
    if (!err.write(decorated(WARN, stamped(note), note))) {
      ++droppedLines;
      return;
    }
    droppedSaid = droppedLines;
  }
  if (!stream.write(decorated(line.level, line.whole, line.text))) ++droppedLines;
}

FileOutput::FileOutput(int descriptor, Level min, Level max) : Output(max), fd(descriptor), lvl_min(min) {}

FileOutput::~FileOutput() { ::close(fd); }

void FileOutput::write(const Line& line) {
  // A line cut off by a failed write would swallow the start of the next one.
  std::string pending;
  pending.reserve(line.whole.size() + 2);
  if (midLine) pending += '\n';
  pending.append(line.whole).append(1, '\n');
  size_t done = 0;
  while (done < pending.size()) {
    const ssize_t n = ::write(fd, pending.data() + done, pending.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done > 0) midLine = pending[done - 1] != '\n';
}

}  // namespace Log
