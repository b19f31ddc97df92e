#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

// A small process-wide logging library: one line per statement, to the console and to log files.
namespace Log {

enum Level : int32_t { OFF = 0, FATAL = 1, ERROR = 2, WARN = 3, NOTE = 4, INFO = 5, DEBUG = 6, TRACE = 7 };

extern const char* const LevelTag[8];
extern const char* const color_codes[8];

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

class Output {
 public:
  Output();
  explicit Output(Level max);
  virtual ~Output() = default;
  virtual void log(Level level, std::stringbuf* buffer);
  virtual void setLogLevel(Level max);

 protected:
  virtual std::ostream* getOs(Level level) = 0;

  Level lvl_max;
};

class ConsoleOutput : public Output {
 public:
  ConsoleOutput(Level max, std::ostream* stdStream, std::ostream* errStream);
  ~ConsoleOutput() override = default;
  void log(Level level, std::stringbuf* buffer) override;
  virtual bool setColoredOutput(bool colored);

 protected:
  std::ostream* getOs(Level level) override;

 private:
  std::ostream* osStd;
  std::ostream* osErr;
  bool coloredOutput = false;
};

class FileOutput : public Output {
 public:
  FileOutput(const std::string& filename, Level max);
  FileOutput(const std::string& filename, Level min, Level max);
  ~FileOutput() override = default;

 protected:
  std::ostream* getOs(Level level) override;

 private:
  std::string filename;
  // The file, created with mode 0600 and opened for appending; one write(2) per line.
  std::unique_ptr<std::streambuf> file;
  std::ostream ofs;
  Level lvl_min;
};

void init();
void stop();
void setConsoleLogLevel(Level max);
void setColoredOutput(bool colored);
void addLogfile(const std::string& filename, Level max);
void addLogfile(const std::string& filename, Level min, Level max);
void log(Level level, std::stringbuf* buffer);

}  // namespace Log
