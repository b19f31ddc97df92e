#include "Log.h"

#include <ctime>
#include <iostream>
#include <memory>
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

// The console, then the files in the order they were added; only stop() deletes them.
std::unique_ptr<ConsoleOutput> console;
std::vector<std::unique_ptr<FileOutput>> files;

ConsoleOutput& theConsole() {
  if (!console) throw std::out_of_range("Log: the console is set up by Log::init");
  return *console;
}

// Each output reads the whole line again from its start.
void writeToEach(Output& output, Level level, std::stringbuf* buffer) {
  output.log(level, buffer);
  buffer->pubseekpos(0, std::ios::in | std::ios::out);
}

}  // namespace

Entry::Entry(Level level) : ss(std::ios::in | std::ios::out), lvl(level) { addMetadataHeader(); }

Entry::Entry(Entry&& other) : ss(std::move(other.ss)), lvl(other.lvl) { other.moved = true; }

Entry::~Entry() {
  if (moved) return;
  if (console) writeToEach(*console, lvl, ss.rdbuf());
  for (auto& file : files) writeToEach(*file, lvl, ss.rdbuf());
}

void Entry::addMetadataHeader() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%F %T", &local);
  ss << '[' << stamp << ']' << LevelTag[lvl];
}

void init() {
  if (!console) console = std::make_unique<ConsoleOutput>(INFO, std::cout, std::cerr);
}

void stop() {
  console.reset();
  files.clear();
}

void setConsoleLogLevel(Level max) { theConsole().setLogLevel(max); }

void setColoredOutput(bool colored) { theConsole().setColoredOutput(colored); }

void setPriorityPrefixes(bool prefixed) { theConsole().setPriorityPrefixes(prefixed); }

void addLogfile(const std::string& filename, Level max) { addLogfile(filename, FATAL, max); }

void addLogfile(const std::string& filename, Level min, Level max) {
  files.push_back(std::make_unique<FileOutput>(filename, min, max));
}

}  // namespace Log
