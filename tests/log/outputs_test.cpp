// A program's own output, the check before formatting, and a console nobody reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "Log.h"

namespace {

struct Kept {
  Log::Level level;
  std::string text, whole;
};

// Keeps what it gets; its lines outlive it in `into`.
class Keeper : public Log::Output {
 public:
  Keeper(std::vector<Kept>& into, Log::Level max, bool* destroyed = nullptr)
      : Output(max), kept(into), gone(destroyed) {}
  ~Keeper() override {
    if (gone) *gone = true;
  }
  void write(const Log::Line& line) override {
    kept.push_back({line.level, std::string(line.text), std::string(line.whole)});
  }

 private:
  std::vector<Kept>& kept;
  bool* gone;
};

const std::regex WHOLE_LINE(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[(FATAL|ERROR|WARN |NOTE |INFO |DEBUG|TRACE)\] .*$)");

// Counts how often it is formatted.
struct Costly {
  int& formatted;
};
std::ostream& operator<<(std::ostream& os, const Costly& c) {
  ++c.formatted;
  return os << "costly";
}

class Outputs : public testing::Test {
 protected:
  void TearDown() override { Log::stop(); }
};

// A library user without Log::init gets every line of the levels the output takes, with the level,
// the text and the whole line apart; the library owns it until stop.
TEST_F(Outputs, AProgramsOwnOutputGetsItsLevelsWithoutInitUntilStop) {
  std::vector<Kept> kept;
  bool destroyed = false;
  Log::addOutput(std::make_unique<Keeper>(kept, Log::WARN, &destroyed));
  Log::error << "refused " << 400;
  Log::warn << "slow";
  Log::info << "not taken";
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].level, Log::ERROR);
  EXPECT_EQ(kept[0].text, "refused 400");
  EXPECT_TRUE(std::regex_match(kept[0].whole, WHOLE_LINE)) << kept[0].whole;
  EXPECT_TRUE(kept[0].whole.ends_with("[ERROR] refused 400"));
  EXPECT_EQ(kept[1].text, "slow");
  Log::stop();
  EXPECT_TRUE(destroyed);
  Log::error << "after stop";
  EXPECT_EQ(kept.size(), 2u);
}

// The DEBUG line per request once paid the local time, strftime and a stream while every output
// dropped it: a level no output takes formats nothing.
TEST_F(Outputs, ALevelNoOutputTakesIsNeverFormatted) {
  std::vector<Kept> kept;
  int formatted = 0;
  EXPECT_FALSE(Log::wanted(Log::FATAL)) << "no output at all";
  Log::fatal << Costly{formatted};
  Log::init();
  Log::setConsoleLogLevel(Log::OFF);
  Log::addOutput(std::make_unique<Keeper>(kept, Log::INFO));
  Log::debug << Costly{formatted};
  Log::Entry(Log::TRACE) << Costly{formatted};
  EXPECT_EQ(formatted, 0);
  EXPECT_FALSE(Log::wanted(Log::DEBUG));
  EXPECT_TRUE(Log::wanted(Log::INFO));
  Log::info << Costly{formatted};
  EXPECT_EQ(formatted, 1);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, "costly");
}

// Text from outside reaches every output cleaned the same way, before the console adds its
// priority: one line, one record, whatever it holds.
TEST_F(Outputs, EveryOutputGetsTheSameCleanedTextOnOneLine) {
  const auto dir = std::filesystem::temp_directory_path() / ("outputs_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<Kept> kept;
  Log::init();
  Log::setPriorityPrefixes(true);
  ASSERT_TRUE(Log::addLogfile((dir / "log.txt").string(), Log::WARN));
  Log::addOutput(std::make_unique<Keeper>(kept, Log::WARN));
  testing::internal::CaptureStderr();
  Log::warn << "502: " << std::string("Bad\0<0>FORGED\n<2>again\x1b[2J", 26);
  const std::string console = testing::internal::GetCapturedStderr();
  const std::string cleaned = "502: Bad\\x00<0>FORGED\\n<2>again\\x1b[2J";
  EXPECT_TRUE(console.starts_with("<4>[")) << console;
  EXPECT_TRUE(console.ends_with("[WARN ] " + cleaned + "\n")) << console;
  EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1);
  std::ifstream in(dir / "log.txt");
  const std::string file{std::istreambuf_iterator<char>(in), {}};
  EXPECT_TRUE(file.ends_with("[WARN ] " + cleaned + "\n")) << file;
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, cleaned);
  std::filesystem::remove_all(dir);
}

// A log file that can't be opened is no output at all, and the caller learns why. Only a regular file
// is taken: a link (a root run once appended to whatever it named) is never followed, and a FIFO once
// held the bot at its open for ever.
TEST_F(Outputs, ALogFileThatCannotBeOpenedIsRefusedWithItsReason) {
  const auto dir = std::filesystem::temp_directory_path() / ("outputs_refused_" + std::to_string(::getpid()));
  const auto file = dir / "log.txt";
  const auto victim = std::filesystem::temp_directory_path() / ("outputs_victim_" + std::to_string(::getpid()));
  int reader = -1;
  struct Row {
    const char* name;
    std::function<void()> make;
    std::string why;
  };
  const Row rows[] = {
      {"no such directory", [&] { std::filesystem::remove_all(dir); }, "No such file or directory"},
      {"a directory", [&] { std::filesystem::create_directory(file); }, "Is a directory"},
      {"a link to a file", [&] { std::filesystem::create_symlink(victim, file); },
       "it is a symbolic link, which is never followed"},
      {"a link to nothing yet", [&] { std::filesystem::create_symlink(dir / "new", file); },
       "it is a symbolic link, which is never followed"},
      {"a FIFO nobody reads", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "it is a FIFO, not a regular file"},
      {"a FIFO read", [&] {
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(reader, 0);
       }, "it is a FIFO, not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::create_directories(dir);
    std::ofstream(victim) << "precious\n";
    row.make();
    EXPECT_FALSE(Log::addLogfile(file.string(), Log::WARN));
    EXPECT_EQ(Log::logfileError(file.string(), errno), row.why);
    Log::warn << "not for the victim";
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
    Log::stop();
    if (reader >= 0) ::close(reader);
    reader = -1;
    std::filesystem::remove_all(dir);
  }
  std::filesystem::remove(victim);
}

// Standard output and error on a pipe that nobody reads, as a service's console can be: logging goes
// on without waiting, what did not fit is counted, the lines that got through are whole, and once
// the pipe is read again the console says how many it lost.
TEST_F(Outputs, ANonBlockingConsoleNobodyReadsDropsAndCountsInsteadOfWaiting) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int savedOut = ::dup(STDOUT_FILENO), savedErr = ::dup(STDERR_FILENO);
  ::dup2(ends[1], STDOUT_FILENO);
  ::dup2(ends[1], STDERR_FILENO);
  ::close(ends[1]);
  const auto dir = std::filesystem::temp_directory_path() / ("outputs_stuck_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  Log::init();
  Log::setConsoleNonBlocking();
  ASSERT_TRUE(Log::addLogfile((dir / "log.txt").string(), Log::WARN));
  const std::string filler(200, 'q');
  for (int i = 0; i < 2000; ++i) Log::info << i << " " << filler;  // 450 KB, several pipes' worth
  const uint64_t dropped = Log::consoleDropped();
  EXPECT_GT(dropped, 0u);

  std::string shown;
  char chunk[65536];
  for (pollfd ready{ends[0], POLLIN, 0}; ::poll(&ready, 1, 0) > 0;) {
    const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
    if (n <= 0) break;
    shown.append(chunk, static_cast<size_t>(n));
  }
  Log::info << "read again";
  const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
  ASSERT_GT(n, 0);
  const std::string after(chunk, static_cast<size_t>(n));
  Log::stop();
  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  ::close(savedOut);
  ::close(savedErr);
  ::close(ends[0]);

  // Every line whole; the notes on the way (a short one fits where a line no longer does) and after
  // the reading count every line that did not get through.
  uint64_t kept = 0, noted = 0;
  const std::regex NOTE(R"(\[WARN \] the console did not take (\d+) lines?$)");
  const std::string both = shown + after;
  for (size_t start = 0, end; (end = both.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = both.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(line, WHOLE_LINE)) << line;
    std::smatch count;
    if (std::regex_search(line, count, NOTE))
      noted += std::stoull(count[1]);
    else if (line.ends_with(filler))
      ++kept;
  }
  EXPECT_EQ(kept + dropped, 2000u);
  EXPECT_EQ(noted, dropped);
  EXPECT_TRUE(after.ends_with("[INFO ] read again\n")) << after;
  std::ifstream in(dir / "log.txt");
  const std::string file{std::istreambuf_iterator<char>(in), {}};
  EXPECT_TRUE(file.ends_with("[WARN ] the console did not take " + std::to_string(dropped) + " lines in all\n"))
      << file;
  std::filesystem::remove_all(dir);
}

}  // namespace
