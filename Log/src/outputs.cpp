#include "outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Log {

namespace {

const char* const color_codes[8] = {"", "1;31;40m", "31m", "33m", "96m", "32m", "0m", "0m"};
// syslog(3) priorities: LOG_CRIT for FATAL, LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_INFO, and
// LOG_DEBUG for both DEBUG and TRACE.
const char* const priority_prefixes[8] = {"", "<2>", "<3>", "<4>", "<5>", "<6>", "<7>", "<7>"};

// Gathers a line and hands it to the kernel in one write(2) when the stream is flushed. The
// descriptor is opened with O_APPEND, so after a copy-and-truncate rotation the next line lands at
// offset 0 and not past a hole. A failed write (a full disk) loses that line only.
class AppendingFile : public std::streambuf {
 public:
  explicit AppendingFile(int descriptor) : fd(descriptor) {}
  ~AppendingFile() override { ::close(fd); }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) pending.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending.append(s, static_cast<size_t>(n));
    return n;
  }
  int sync() override {
    // A line cut off by a failed write would swallow the start of the next one.
    if (midLine) pending.insert(0, 1, '\n');
    size_t done = 0;
    while (done < pending.size()) {
      const ssize_t n = ::write(fd, pending.data() + done, pending.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done > 0) midLine = pending[done - 1] != '\n';
    const bool complete = done == pending.size();
    pending.clear();
    return complete ? 0 : -1;
  }

 private:
  int fd;
  std::string pending;
  bool midLine = false;  // the file ends in a part of a line
};

std::unique_ptr<std::streambuf> openForAppending(const std::string& name) {
  // Owner only: the log names users by their ids.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  return std::make_unique<AppendingFile>(fd);
}

}  // namespace

ConsoleOutput::ConsoleOutput(Level max, std::ostream& stdStream, std::ostream& errStream)
    : Output(max), osStd(stdStream), osErr(errStream) {}

void ConsoleOutput::log(Level level, std::stringbuf* buffer) {
  if (level == OFF || level > lvl_max) return;
  std::ostream& os = level <= WARN ? osErr : osStd;
  os.clear();  // a write that failed loses its own line only
  if (priorityPrefixes) os << priority_prefixes[level];
  if (coloredOutput) os << "\x1b[" << color_codes[level];
  if (priorityPrefixes) {
    // The journal takes every line as a record of its own and reads its priority from its start:
    // each line of the entry gets the entry's, so no text can claim another one.
    std::string text = buffer->str();
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      text.insert(at + 1, priority_prefixes[level]);
    os << text;
  } else {
    os << buffer;
  }
  if (coloredOutput) os << "\x1b[0m";
  os << '\n';
  os.flush();
}

FileOutput::FileOutput(const std::string& filename, Level min, Level max)
    : Output(max), file(openForAppending(filename)), ofs(file.get()), lvl_min(min) {}

void FileOutput::log(Level level, std::stringbuf* buffer) {
  if (level < lvl_min || level > lvl_max) return;
  ofs.clear();
  ofs << buffer << '\n';
  ofs.flush();
}

}  // namespace Log
