#include "Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iostream>
#include <memory>
#include <vector>

namespace Log {

const char* const LevelTag[8] = {"",         "[FATAL] ", "[ERROR] ", "[WARN ] ",
                                 "[NOTE ] ", "[INFO ] ", "[DEBUG] ", "[TRACE] "};
const char* const color_codes[8] = {"", "1;31;40m", "31m", "33m", "96m", "32m", "0m", "0m"};

const LeveledSink fatal(FATAL);
const LeveledSink error(ERROR);
const LeveledSink warn(WARN);
const LeveledSink note(NOTE);
const LeveledSink info(INFO);
const LeveledSink debug(DEBUG);
const LeveledSink trace(TRACE);

namespace {
// Element 0 is always the console; only stop() deletes the outputs.
std::vector<std::unique_ptr<Output>> outputs;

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

Entry::Entry(Level level) : ss(std::ios::in | std::ios::out), lvl(level) { addMetadataHeader(); }

Entry::Entry(Entry&& other) : ss(std::move(other.ss)), lvl(other.lvl) { other.moved = true; }

Entry::~Entry() {
  if (!moved) Log::log(lvl, ss.rdbuf());
}

void Entry::addMetadataHeader() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%F %T", &local);
  ss << '[' << stamp << ']' << LevelTag[lvl];
}

Output::Output() : lvl_max(TRACE) {}
Output::Output(Level max) : lvl_max(max) {}

void Output::log(Level level, std::stringbuf* buffer) {
  std::ostream* os = getOs(level);
  if (!os) return;
  os->clear();  // a write that failed loses its own line only
  *os << buffer << '\n';
  os->flush();
}

void Output::setLogLevel(Level max) { lvl_max = max; }

ConsoleOutput::ConsoleOutput(Level max, std::ostream* stdStream, std::ostream* errStream)
    : Output(max), osStd(stdStream), osErr(errStream) {}

std::ostream* ConsoleOutput::getOs(Level level) {
  if (level == OFF || level > lvl_max) return nullptr;
  return level <= WARN ? osErr : osStd;
}

void ConsoleOutput::log(Level level, std::stringbuf* buffer) {
  std::ostream* os = getOs(level);
  if (!os) return;
  os->clear();
  if (coloredOutput) *os << "\x1b[" << color_codes[level];
  *os << buffer;
  if (coloredOutput) *os << "\x1b[0m";
  *os << '\n';
  os->flush();
}

bool ConsoleOutput::setColoredOutput(bool colored) {
  coloredOutput = colored;
  return true;
}

FileOutput::FileOutput(const std::string& filename, Level max) : FileOutput(filename, FATAL, max) {}

FileOutput::FileOutput(const std::string& name, Level min, Level max)
    : Output(max), filename(name), file(openForAppending(name)), ofs(file.get()), lvl_min(min) {}

std::ostream* FileOutput::getOs(Level level) {
  if (level < lvl_min || level > lvl_max) return nullptr;
  return &ofs;
}

void init() {
  if (outputs.empty()) outputs.push_back(std::make_unique<ConsoleOutput>(INFO, &std::cout, &std::cerr));
}

void stop() { outputs.clear(); }

void setConsoleLogLevel(Level max) { outputs.at(0)->setLogLevel(max); }

void setColoredOutput(bool colored) { static_cast<ConsoleOutput&>(*outputs.at(0)).setColoredOutput(colored); }

void addLogfile(const std::string& filename, Level max) {
  outputs.push_back(std::make_unique<FileOutput>(filename, max));
}

void addLogfile(const std::string& filename, Level min, Level max) {
  outputs.push_back(std::make_unique<FileOutput>(filename, min, max));
}

void log(Level level, std::stringbuf* buffer) {
  for (auto& output : outputs) {
    output->log(level, buffer);
    buffer->pubseekpos(0, std::ios::in | std::ios::out);
  }
}

}  // namespace Log
