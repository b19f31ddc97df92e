#pragma once

#include <cstdint>
#include <sstream>
#include <string>

// A small process-wide logging library: one line per statement, to the console and to log files.
namespace Log {

// The level names are common macro names (-DDEBUG, ERROR from some system headers): a caller's
// macros of these names are set aside here and restored below.
#pragma push_macro("OFF")
#pragma push_macro("FATAL")
#pragma push_macro("ERROR")
#pragma push_macro("WARN")
#pragma push_macro("NOTE")
#pragma push_macro("INFO")
#pragma push_macro("DEBUG")
#pragma push_macro("TRACE")
#undef OFF
#undef FATAL
#undef ERROR
#undef WARN
#undef NOTE
#undef INFO
#undef DEBUG
#undef TRACE
// A lower value is more severe; OFF serves only as a threshold.
enum Level : int32_t { OFF = 0, FATAL = 1, ERROR = 2, WARN = 3, NOTE = 4, INFO = 5, DEBUG = 6, TRACE = 7 };
#pragma pop_macro("OFF")
#pragma pop_macro("FATAL")
#pragma pop_macro("ERROR")
#pragma pop_macro("WARN")
#pragma pop_macro("NOTE")
#pragma pop_macro("INFO")
#pragma pop_macro("DEBUG")
#pragma pop_macro("TRACE")

// One line under construction; written to every output when it is destroyed.
class Entry {
 public:
  explicit Entry(Level level);
  Entry(Entry&& other);
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry();

  template <typename T>
  Entry& operator<<(const T& value) {
    ss << value;
    return *this;
  }

 private:
  void addMetadataHeader();

  std::stringstream ss;
  Level lvl;
  bool moved = false;  // a moved-from entry writes nothing, so a statement stays one line
};

struct LeveledSink {
  explicit LeveledSink(Level l) : level(l) {}

  template <typename T>
  Entry operator<<(const T& value) const {
    Entry entry(level);
    entry << value;
    return entry;
  }

  Level level;
};

extern const LeveledSink fatal;
extern const LeveledSink error;
extern const LeveledSink warn;
extern const LeveledSink note;
extern const LeveledSink info;
extern const LeveledSink debug;
extern const LeveledSink trace;

// The console (standard output, and standard error for the three most severe levels) is set up by
// init, at INFO and below, without colours; stop removes every output. The console settings throw
// std::out_of_range before init.
void init();
void stop();
void setConsoleLogLevel(Level max);
void setColoredOutput(bool colored);
// Each console line starts with its syslog priority, "<2>" for FATAL to "<7>" for DEBUG and TRACE,
// which is how systemd's journal learns the priority of a line a service writes.
void setPriorityPrefixes(bool prefixed);
// A file created with mode 0600 or appended to; it takes the levels from `min` to `max`. A file
// that can't be opened drops its lines without a word.
void addLogfile(const std::string& filename, Level max);
void addLogfile(const std::string& filename, Level min, Level max);

}  // namespace Log
