#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

// A small process-wide logging library: one line per statement, to the console, to log files and to
// any output a program adds.
namespace Log {

// The level names are common macro names (-DDEBUG, ERROR from some system headers): a caller's
// macros of these names are set aside here and restored after the last use of a level's name.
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

// The most bytes of text a line holds. Text comes from outside too (a service's error description):
// a longer one is cut, so that no journal splits it into records of their own.
inline constexpr size_t MAX_TEXT = 4000;

// `text` as a line shows it: line breaks at its end left out, every other control character (C0,
// DEL, C1) written as an escape ("\n", "\r", "\t", "\x1b", "\u0085"), and so the characters that
// turn or break a line as it is read (the bidirectional embeddings, overrides and isolates, U+202A
// to U+202E and U+2066 to U+2069, and U+2028 and U+2029: "\u202e"), every byte that is not part of
// well-formed UTF-8 as "\xNN", and the whole cut to at most `limit` bytes, the cut said at its end.
// So no text can start a line or a journal record of its own, read other than it is, or reach a
// terminal as a control sequence.
std::string printable(std::string_view text, size_t limit = MAX_TEXT);

// One finished line, as an output gets it.
struct Line {
  Level level;
  std::time_t time;        // when the entry was made
  std::string_view text;   // what the statement streamed, made printable
  std::string_view whole;  // "[%F %T][LEVEL] " and the text, as a log file gets it; no line break
};

// Where finished lines go. The console and the log files are outputs; a program derives its own to
// receive every line (to pass them to its own logger) and hands it to addOutput.
class Output {
 public:
  explicit Output(Level max = INFO) : lvl_max(max) {}
  virtual ~Output() = default;
  // Whether the output wants lines of this level; asked before a line is formatted, and again
  // before it is written. The base takes FATAL to its level.
  virtual bool takes(Level level) const { return level != OFF && level <= lvl_max; }
  // Called only with a level that takes() accepts; must not throw, and must not log.
  virtual void write(const Line& line) = 0;
  void setLogLevel(Level max) { lvl_max = max; }

 protected:
  Level lvl_max;
};

// The caller's macros named like the levels again: nothing below names a level.
#pragma pop_macro("OFF")
#pragma pop_macro("FATAL")
#pragma pop_macro("ERROR")
#pragma pop_macro("WARN")
#pragma pop_macro("NOTE")
#pragma pop_macro("INFO")
#pragma pop_macro("DEBUG")
#pragma pop_macro("TRACE")

// Whether any output takes lines of this level. A line nobody takes is never formatted: no time,
// no stream.
bool wanted(Level level);

// One line under construction; written to every output that takes it when it is destroyed.
class Entry {
 public:
  explicit Entry(Level level);
  Entry(Entry&& other);
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry();

  template <typename T>
  Entry& operator<<(const T& value) {
    if (ss) *ss << value;
    return *this;
  }

 private:
  std::optional<std::ostringstream> ss;  // none when no output takes the level
  std::time_t time = 0;
  Level lvl;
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
// Each console line is its syslog priority, "<2>" for FATAL to "<7>" for DEBUG and TRACE, and its
// text: systemd's journal learns a line's priority so, and records its time and priority itself.
void setPriorityPrefixes(bool prefixed);
// From now on a console line never waits: a line the console can't take at once (a pipe nobody reads,
// a stopped terminal) is dropped and counted, and the count is said once the console takes lines
// again and, to every output, at stop. Pipes and terminals are opened anew for it (through /proc),
// so it is called before a chroot.
void setConsoleNonBlocking();
// Lines the console dropped since it was set up.
uint64_t consoleDropped();
// A file created with mode 0600 or appended to; it takes the levels from `min` to `max`. False,
// with errno telling why, when the file can't be opened for appending: no output is added. Only a
// regular file is taken, never through a symbolic link (ELOOP), and its open never waits (a FIFO).
bool addLogfile(const std::string& filename, Level max);
bool addLogfile(const std::string& filename, Level min, Level max);
// Why addLogfile did not take `filename`, given the errno it left: what the file is when it is not a
// regular file or a directory ("it is a FIFO, not a regular file"), else the system's text.
std::string logfileError(const std::string& filename, int error);
// Every later line that `output` takes goes to it too, after the console and the outputs added
// before it. The library owns it until stop(); init() is not needed for it.
void addOutput(std::unique_ptr<Output> output);

}  // namespace Log
