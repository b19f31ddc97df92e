// A program's own output, the check before formatting, and a console nobody reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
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
  EXPECT_EQ(console, "<4>" + cleaned + "\n");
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

// What a console read back holds, line by line, when it may have taken a part of a line: that part is
// the start of one line, never glued to the next. Each line holds "[" twice, side by side in "][".
bool startOfOneLine(const std::string& line) {
  const size_t second = line.find('[', 1);
  return line.starts_with('[') &&
         (second == std::string::npos || (line[second - 1] == ']' && line.find('[', second + 1) == std::string::npos));
}

// Standard output and error on a pipe or a stream socket (the journal's) that nobody reads, as a
// service's console can be: logging goes on without waiting, what did not fit is counted, and once the
// console is read again it says how many it lost. Then read now and then, as a slow reader does: a
// line the socket took only a part of costs that line alone. The first lines are written on a thread
// of their own, so that a console that blocks fails the test instead of hanging it.
TEST_F(Outputs, ANonBlockingConsoleNobodyReadsDropsAndCountsInsteadOfWaiting) {
  struct Row {
    const char* name;
    bool socket;
  } rows[] = {{"a pipe", false}, {"a stream socket", true}};
  // Lines of many lengths, up to the longest text a line holds: a socket with a small buffer takes a
  // line in parts, and the room left ends within one line or another.
  const auto filler = [](int i) { return std::string(2000 + static_cast<size_t>(i) * 397 % 1990, 'q'); };
  constexpr int UNREAD = 2000, ROUNDS = 20, PER_ROUND = 20;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int ends[2];
    if (row.socket) {
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    } else {
      ASSERT_EQ(::pipe(ends), 0);
    }
    const int savedOut = ::dup(STDOUT_FILENO), savedErr = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDOUT_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    const auto dir = std::filesystem::temp_directory_path() / ("outputs_stuck_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    Log::init();
    Log::setConsoleNonBlocking();
    ASSERT_TRUE(Log::addLogfile((dir / "log.txt").string(), Log::WARN));
    std::string shown;
    char chunk[65536];
    const auto readWhatIsThere = [&] {
      for (pollfd ready{ends[0], POLLIN, 0}; ::poll(&ready, 1, 0) > 0;) {
        const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
        if (n <= 0) break;
        shown.append(chunk, static_cast<size_t>(n));
      }
    };
    auto logged = std::async(std::launch::async, [&] {
      for (int i = 0; i < UNREAD; ++i) Log::info << i << " " << filler(i);  // 6 MB, many consoles' worth
    });
    const auto restore = [&] {
      ::dup2(savedOut, STDOUT_FILENO);
      ::dup2(savedErr, STDERR_FILENO);
      ::close(savedOut);
      ::close(savedErr);
      ::close(ends[0]);
      std::filesystem::remove_all(dir);
    };
    if (logged.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      while (logged.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) readWhatIsThere();
      Log::stop();
      restore();
      FAIL() << "logging waited for the console";
    }
    EXPECT_GT(Log::consoleDropped(), 0u);
    for (int round = 0, i = UNREAD; round < ROUNDS; ++round) {
      readWhatIsThere();
      // Buffers of a line's size or so (the kernel doubles what it is asked for): a line goes out in
      // parts, and one of them finds the buffer full.
      const int buffer = 2304 + round * 96;
      if (row.socket) {
        ASSERT_EQ(::setsockopt(STDOUT_FILENO, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
      }
      for (int line = 0; line < PER_ROUND; ++line, ++i) Log::info << i << " " << filler(i);
    }
    const uint64_t dropped = Log::consoleDropped();
    readWhatIsThere();
    Log::info << "read again";
    const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
    ASSERT_GT(n, 0);
    const std::string after(chunk, static_cast<size_t>(n));
    Log::stop();
    std::ifstream in(dir / "log.txt");
    const std::string file{std::istreambuf_iterator<char>(in), {}};
    restore();

    // Every line whole, or a part of one on a line of its own; the notes on the way (a short one fits
    // where a line no longer does) and after the reading count every line that did not get through.
    uint64_t kept = 0, noted = 0, cut = 0;
    const std::regex NOTE(R"(\[WARN \] the console did not take (\d+) lines?$)");
    const std::regex FILLED(R"(\[INFO \] (\d+) (q+)$)");
    const std::string both = shown + after;
    for (size_t start = 0, end; (end = both.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = both.substr(start, end - start);
      EXPECT_TRUE(startOfOneLine(line)) << line.substr(0, 120) << " … " << line.size() << " bytes";
      std::smatch match;
      if (!std::regex_match(line, WHOLE_LINE))
        ++cut;
      else if (std::regex_search(line, match, NOTE))
        noted += std::stoull(match[1]);
      else if (std::regex_search(line, match, FILLED))
        (match[2].length() == static_cast<long>(filler(std::stoi(match[1])).size()) ? kept : cut) += 1;
      else
        EXPECT_EQ(line.substr(line.find("]["), 19), "][INFO ] read again");
    }
    EXPECT_EQ(kept + dropped, static_cast<uint64_t>(UNREAD + ROUNDS * PER_ROUND));
    EXPECT_EQ(noted, dropped);
    if (row.socket) {
      EXPECT_GT(cut, 0u) << "no line was taken in part: the case is not tried";
    }
    EXPECT_TRUE(after.ends_with("[INFO ] read again\n")) << after.substr(0, 200);
    EXPECT_TRUE(file.ends_with("[WARN ] the console did not take " + std::to_string(dropped) + " lines in all\n"))
        << file;
  }
}

}  // namespace
