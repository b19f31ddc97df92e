// The library's own outputs; not installed, no caller sees them.
#pragma once

#include <cstdint>
#include <string>

#include "Log.h"
#include "consolestream.h"

namespace Log {

// Standard output for NOTE and below, standard error for WARN and worse.
class ConsoleOutput : public Output {
 public:
  ConsoleOutput(Level max, int stdDescriptor, int errDescriptor);
  void write(const Line& line) override;
  void setColoredOutput(bool colored) { coloredOutput = colored; }
  void setPriorityPrefixes(bool prefixed) { priorityPrefixes = prefixed; }
  void setNonBlocking();
  uint64_t dropped() const { return droppedLines; }

 private:
  // The line as the console shows it: with its priority instead of its time and level under the
  // journal, with its colour when that is on.
  std::string decorated(Level level, std::string_view whole, std::string_view text) const;

  ConsoleStream out;
  ConsoleStream err;
  bool coloredOutput = false;
  bool priorityPrefixes = false;
  uint64_t droppedLines = 0;
  uint64_t droppedSaid = 0;  // of droppedLines, those a line on the console has already counted
};

// Appends the levels from `lvl_min` to `lvl_max` to a file, each line in one write(2). The file
// is opened with O_APPEND, so after a copy-and-truncate rotation the next line lands at offset 0
// and not past a hole. A failed write (a full disk) loses that line only.
class FileOutput : public Output {
 public:
  // `descriptor`: the file, opened for appending; closed with the output.
  FileOutput(int descriptor, Level min, Level max);
  ~FileOutput() override;
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;
  bool takes(Level level) const override { return level >= lvl_min && Output::takes(level); }
  void write(const Line& line) override;

 private:
  int fd;
  Level lvl_min;
  bool midLine = false;  // the file ends in a part of a line
};

}  // namespace Log
