// The library's outputs; not installed, no caller sees them.
#pragma once

#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "Log.h"

namespace Log {

// Takes the finished lines of the levels from the most severe up to `lvl_max`.
class Output {
 public:
  explicit Output(Level max) : lvl_max(max) {}
  virtual ~Output() = default;
  // Writes the buffer's content as one line; a failed write loses that line only.
  virtual void log(Level level, std::stringbuf* buffer) = 0;
  void setLogLevel(Level max) { lvl_max = max; }

 protected:
  Level lvl_max;
};

class ConsoleOutput : public Output {
 public:
  ConsoleOutput(Level max, std::ostream& stdStream, std::ostream& errStream);
  void log(Level level, std::stringbuf* buffer) override;
  void setColoredOutput(bool colored) { coloredOutput = colored; }
  void setPriorityPrefixes(bool prefixed) { priorityPrefixes = prefixed; }

 private:
  std::ostream& osStd;
  std::ostream& osErr;
  bool coloredOutput = false;
  bool priorityPrefixes = false;
};

class FileOutput : public Output {
 public:
  FileOutput(const std::string& filename, Level min, Level max);
  void log(Level level, std::stringbuf* buffer) override;

 private:
  std::unique_ptr<std::streambuf> file;  // null when the file could not be opened
  std::ostream ofs;
  Level lvl_min;
};

}  // namespace Log
