/*
 * Carries a log statement from its temporary Entry to the outputs. The entry opens a stream only
 * when wanted() finds an output for its level; its destructor formats the line once and has
 * writeToEach() offer it to the console and then to the others. The outputs are process-wide:
 * init(), addLogfile() and addOutput() add them, stop() removes them.
 */
#include "Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "outputs.h"

namespace Log {

const LeveledSink fatal(FATAL);
const LeveledSink error(ERROR);
const LeveledSink warn(WARN);
const LeveledSink note(NOTE);
const LeveledSink info(INFO);
const LeveledSink debug(DEBUG);
const LeveledSink trace(TRACE);

namespace {

const char* const LevelTag[8] = {"",         "[FATAL] ", "[ERROR] ", "[WARN ] ",
                                 "[NOTE ] ", "[INFO ] ", "[DEBUG] ", "[TRACE] "};

// The console, then the other outputs in the order they were added; only stop() deletes them.
std::unique_ptr<ConsoleOutput> console;
std::vector<std::unique_ptr<Output>> others;

ConsoleOutput& theConsole() {
  if (!console) throw std::out_of_range("Log: the console is set up by Log::init");
  return *console;
}

void writeToEach(const Line& line) {
  if (console && console->takes(line.level)) console->write(line);
  for (auto& output : others)
    if (output->takes(line.level)) output->write(line);
}

}  // namespace

bool wanted(Level level) {
  // takes() can be overridden to accept OFF, so OFF is turned away before any output is asked.
  if (level == OFF) return false;
  if (console && console->takes(level)) return true;
  for (const auto& output : others)
    if (output->takes(level)) return true;
  return false;
}

Entry::Entry(Level level) : lvl(level) {
  if (!wanted(level)) return;
  ss.emplace();
  time = std::time(nullptr);
}

// A moved-from optional still holds a value; without the reset the source's destructor would write
// a second line.
Entry::Entry(Entry&& other) : ss(std::move(other.ss)), time(other.time), lvl(other.lvl) { other.ss.reset(); }

Entry::~Entry() {
  if (!ss) return;
  std::tm local{};
  localtime_r(&time, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%F %T]", &local);
  const std::string text = printable(ss->view());
  const std::string whole = stamp + std::string(LevelTag[lvl]) + text;
  // Line only views these two local strings, so an output that keeps the text after write() must
  // copy it.
  writeToEach(Line{lvl, time, text, whole});
}

void init() {
  if (!console) console = std::make_unique<ConsoleOutput>(INFO, STDOUT_FILENO, STDERR_FILENO);
}

void stop() {
  // Logged before the outputs go: the temporary entry is destroyed, and so written, when its
  // statement ends.
  if (console && console->dropped() > 0)
    Entry(WARN) << "the console did not take " << console->dropped() << " lines in all";
  console.reset();
  others.clear();
}

void setConsoleLogLevel(Level max) { theConsole().setLogLevel(max); }

void setColoredOutput(bool colored) { theConsole().setColoredOutput(colored); }

void setPriorityPrefixes(bool prefixed) { theConsole().setPriorityPrefixes(prefixed); }

void setConsoleNonBlocking() { theConsole().setNonBlocking(); }

uint64_t consoleDropped() { return console ? console->dropped() : 0; }

bool addLogfile(const std::string& filename, Level max) { return addLogfile(filename, FATAL, max); }

bool addLogfile(const std::string& filename, Level min, Level max) {
  // Owner only: the log names users by their ids. Never through a link, which a root run would follow
  // to append to any file; without waiting, as a FIFO's open waits for a reader.
  const int fd =
      ::open(filename.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return false;
  struct stat info {};
  // Tests the open descriptor, not the name, so the file checked is the one that will be appended
  // to.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    // Set after close(), which may change errno itself.
    errno = EINVAL;  // logfileError names what the file is
    return false;
  }
  others.push_back(std::make_unique<FileOutput>(fd, min, max));
  return true;
}

std::string logfileError(const std::string& filename, int error) {
  struct stat info {};
  // lstat() reports a link itself, not its target. A directory falls through to the system's text,
  // as opening one for writing fails with EISDIR.
  if (::lstat(filename.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    const char* kind = S_ISLNK(info.st_mode)    ? "a symbolic link, which is never followed"
                       : S_ISFIFO(info.st_mode) ? "a FIFO, not a regular file"
                       : S_ISSOCK(info.st_mode) ? "a socket, not a regular file"
                                                : "a device, not a regular file";
    return std::string("it is ") + kind;
  }
  return std::strerror(error);
}

void addOutput(std::unique_ptr<Output> output) {
  // The loops over the outputs don't test for null, so a null one is never stored.
  if (output) others.push_back(std::move(output));
}

}  // namespace Log
