/*
 * Drives the logger through its level sinks and checks what arrives on standard output, on
 * standard error and in log files. The logger's outputs are state of the whole process, so a test
 * sets them up with Log::init and addLogfile, logs, and the fixture's TearDown stops the log
 * again. Console text is taken with gtest's stream capture and files are read back line by line,
 * straight after the logging statement, so a line has to be written out by the end of its
 * statement. Failing writes are produced with /dev/full and a file size limit.
 */
#include "Log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Splits at line breaks and drops them; a last line without one still counts. A file that can't be
// opened gives an empty list, the same as an empty file.
std::vector<std::string> linesOf(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives each test its own directory, named after the process and the test, so that test processes
// running side by side don't share log files.
class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("log_test_" + std::to_string(::getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    // Log files are appended to, so lines left by an earlier run under the same process id would
    // spoil the counts.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // Without this the outputs of one test would still be in place for the next. It also runs
    // after tests that have stopped the log themselves, so a second stop must do no harm.
    Log::stop();
    fs::remove_all(dir);
  }
  // The program's own set-up, with the log file in the test's directory.
  void programSetUp() {
    // Has to come before the console setters: with no console set up, as after stop, they throw
    // std::out_of_range.
    Log::init();
    Log::setConsoleLogLevel(Log::TRACE);
    Log::addLogfile((dir / "log.txt").string(), Log::WARN);
    Log::setColoredOutput(true);
  }

  fs::path dir;
};

// Level names are padded to five characters, so the text starts at the same column for each level.
// The dot matches no line break, so a full match also proves that the string is a single line.
const std::regex LINE(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[(FATAL|ERROR|WARN |NOTE |INFO |DEBUG|TRACE)\] .*$)");

}  // namespace

TEST_F(LogTest, EveryLevelGoesToItsStreamInItsColourAndOnlyWarnAndWorseReachTheFile) {
  struct Row {
    const Log::LeveledSink& sink;
    const char* tag;
    const char* colour;
    bool toStderr;
    bool toFile;
  };
  const Row rows[] = {
      {Log::fatal, "[FATAL] ", "1;31;40m", true, true}, {Log::error, "[ERROR] ", "31m", true, true},
      {Log::warn, "[WARN ] ", "33m", true, true},       {Log::note, "[NOTE ] ", "96m", false, false},
      {Log::info, "[INFO ] ", "32m", false, false},     {Log::debug, "[DEBUG] ", "0m", false, false},
      {Log::trace, "[TRACE] ", "0m", false, false},
  };
  programSetUp();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    // The file stays open in the logger while it is emptied here, so each row finds only its own
    // line in it.
    fs::resize_file(dir / "log.txt", 0);
    CaptureStdout();
    CaptureStderr();
    row.sink << "line " << 42 << " " << 7u;
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();

    const std::string& console = row.toStderr ? err : out;
    EXPECT_TRUE((row.toStderr ? out : err).empty());
    // The last "[" is not part of the colour code but the bracket that opens the line's time.
    const std::string prefix = std::string("\x1b[") + row.colour + "[";
    ASSERT_EQ(console.rfind(prefix, 0), 0u) << console;
    EXPECT_TRUE(console.ends_with(std::string(row.tag) + "line 42 7\x1b[0m\n")) << console;
    // Cuts the colour codes off both ends. For "31m" the prefix has 6 characters, so the line
    // starts at 5, and the 5 characters of the reset code and line break go from the end: size - 5
    // - 5, which is size - 6 - 4.
    EXPECT_TRUE(std::regex_match(console.substr(prefix.size() - 1, console.size() - prefix.size() - 4), LINE));

    const auto file = linesOf(dir / "log.txt");
    if (row.toFile) {
      ASSERT_EQ(file.size(), 1u);
      EXPECT_TRUE(std::regex_match(file[0], LINE)) << file[0];
      EXPECT_TRUE(file[0].ends_with(std::string(row.tag) + "line 42 7"));
      EXPECT_EQ(file[0].find('\x1b'), std::string::npos);
    } else {
      EXPECT_TRUE(file.empty());
    }
  }
}

TEST_F(LogTest, AStatementIsOneLineEvenEmptyOrMovedOrHoldingALineBreak) {
  Log::init();
  Log::setConsoleLogLevel(Log::OFF);
  Log::addLogfile((dir / "a.txt").string(), Log::TRACE);
  Log::info << "";
  {
    Log::Entry first(Log::WARN);
    first << "moved";
    // The second entry takes over the text begun in the first. At the end of the block both are
    // destroyed, and the moved-from one must write nothing, or the file would hold four lines.
    Log::Entry second(std::move(first));
    second << " entry";
  }
  Log::error << "two\nlines";
  const auto lines = linesOf(dir / "a.txt");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], LINE));
  EXPECT_TRUE(lines[0].ends_with("[INFO ] "));
  EXPECT_TRUE(lines[1].ends_with("[WARN ] moved entry"));
  // The line break arrives as two characters, a backslash and an n, so the statement still takes
  // one line of the file.
  EXPECT_TRUE(lines[2].ends_with("[ERROR] two\\nlines"));
}

TEST_F(LogTest, EachOutputGetsTheWholeLineWithinItsOwnRange) {
  Log::init();
  Log::setConsoleLogLevel(Log::OFF);
  Log::addLogfile((dir / "all.txt").string(), Log::TRACE);
  // The two levels bound the range on both sides: DEBUG and TRACE are taken, while the more severe
  // WARN is left out.
  Log::addLogfile((dir / "low.txt").string(), Log::DEBUG, Log::TRACE);
  Log::addLogfile((dir / "all2.txt").string(), Log::TRACE);
  Log::warn << "w";
  Log::debug << "d";
  Log::trace << "t";
  const auto all = linesOf(dir / "all.txt");
  // Equal down to the time stamp, which holds only if the line is put together once and then
  // handed to each output.
  EXPECT_EQ(all, linesOf(dir / "all2.txt"));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[0].ends_with("[WARN ] w"));
  const auto low = linesOf(dir / "low.txt");
  ASSERT_EQ(low.size(), 2u);
  EXPECT_TRUE(std::regex_match(low[0], LINE));
  EXPECT_TRUE(low[0].ends_with("[DEBUG] d"));
  EXPECT_TRUE(low[1].ends_with("[TRACE] t"));
}

TEST_F(LogTest, AnExistingFileKeepsItsLines) {
  { std::ofstream(dir / "log.txt") << "old line\n"; }
  Log::init();
  Log::setConsoleLogLevel(Log::OFF);
  Log::addLogfile((dir / "log.txt").string(), Log::WARN);
  Log::warn << "new";
  const auto lines = linesOf(dir / "log.txt");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "old line");
  EXPECT_TRUE(lines[1].ends_with("new"));
}

TEST_F(LogTest, ConsoleWithoutColoursAndInitTwiceWritesOnePlainLine) {
  Log::init();
  Log::init();
  Log::setColoredOutput(false);
  CaptureStdout();
  Log::info << "plain";
  const std::string out = GetCapturedStdout();
  // Leaves out the final line break. A second console added by the second init would leave a line
  // break inside, and the match would fail.
  EXPECT_TRUE(std::regex_match(out.substr(0, out.size() - 1), LINE)) << out;
  EXPECT_TRUE(out.ends_with("[INFO ] plain\n"));
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST_F(LogTest, ConsoleStartsAtInfo) {
  Log::init();
  Log::setColoredOutput(false);
  CaptureStdout();
  Log::debug << "hidden";
  Log::info << "shown";
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find("shown"), std::string::npos);
}

TEST_F(LogTest, AfterStopNothingIsWrittenAndConsoleSettingsNeedInit) {
  Log::init();
  Log::addLogfile((dir / "log.txt").string(), Log::TRACE);
  Log::stop();
  CaptureStdout();
  CaptureStderr();
  EXPECT_NO_THROW(Log::fatal << "after stop");
  EXPECT_EQ(GetCapturedStdout() + GetCapturedStderr(), "");
  EXPECT_TRUE(linesOf(dir / "log.txt").empty());
  EXPECT_THROW(Log::setConsoleLogLevel(Log::TRACE), std::out_of_range);
  EXPECT_THROW(Log::setColoredOutput(true), std::out_of_range);
}

TEST_F(LogTest, AFileThatCannotBeOpenedDropsItsLinesSilently) {
  Log::init();
  Log::setConsoleLogLevel(Log::OFF);
  Log::addLogfile((dir / "missing" / "log.txt").string(), Log::TRACE);
  Log::addLogfile((dir / "ok.txt").string(), Log::TRACE);
  EXPECT_NO_THROW(Log::error << "still logged");
  EXPECT_EQ(linesOf(dir / "ok.txt").size(), 1u);
}

// A full disk: the failed line is lost, the stream must not stay failed for every line after it.
TEST_F(LogTest, AConsoleThatFailedOnceWritesTheNextLines) {
  Log::init();
  Log::setColoredOutput(false);
  CaptureStdout();
  // Keeps the capture's own target, so that standard output can go to /dev/full for one line and
  // then come back to it.
  const int saved = ::dup(STDOUT_FILENO);
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ::dup2(full, STDOUT_FILENO);
  // The write fails here with "no space left". Text kept in a buffer instead would come out with
  // the next line, and the search for "lost" would find it.
  Log::info << "lost";
  ::dup2(saved, STDOUT_FILENO);
  ::close(full);
  ::close(saved);
  Log::info << "kept 1";
  Log::info << "kept 2";
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(out.find("lost"), std::string::npos) << out;
  EXPECT_NE(out.find("[INFO ] kept 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[INFO ] kept 2\n"), std::string::npos) << out;
}

// The same for the log file, with the file size limit standing in for a full disk: nothing of the
// failed line written, or a part of it. Either way every later line is whole, on a line of its own.
TEST_F(LogTest, AFileThatFailedOnceKeepsEveryLaterLineWhole) {
  struct Row {
    const char* name;
    rlim_t room;  // bytes the failing write may still add
  };
  const Row rows[] = {{"nothing written", 0}, {"cut off", 10}};
  // Writing past the size limit raises SIGXFSZ, which ends the process by default; ignored, it
  // lets the write fail with an error instead.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = dir / (std::string(row.name) + ".txt");
    Log::init();
    Log::setConsoleLogLevel(Log::OFF);
    Log::addLogfile(file.string(), Log::TRACE);
    Log::warn << "before";
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // The limit counts from the start of the file, hence its present size plus the room. Only the
    // soft limit is lowered: an unprivileged process could not raise the hard one again.
    const rlimit tight{fs::file_size(file) + row.room, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    Log::warn << "this line does not fit";
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    Log::warn << "after 1";
    Log::warn << "after 2";
    Log::stop();

    auto lines = linesOf(file);
    ASSERT_GE(lines.size(), 3u);
    // With room for 10 bytes, the failed line leaves its first 10 characters. They must stand
    // alone, with a line break before "after 1"; once they are removed, both rows expect the same
    // three lines.
    if (row.room > 0) {
      EXPECT_EQ(lines[1].size(), row.room) << lines[1];
      lines.erase(lines.begin() + 1);
    }
    ASSERT_EQ(lines.size(), 3u);
    const char* expected[] = {"before", "after 1", "after 2"};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(std::regex_match(lines[i], LINE)) << lines[i];
      EXPECT_TRUE(lines[i].ends_with(std::string("[WARN ] ") + expected[i])) << lines[i];
    }
  }
  std::signal(SIGXFSZ, previous);
}

// The log names users, so others may not read it; a copy-and-truncate rotation empties it under the
// writer, whose next line must land at offset 0 and not after a hole of zero bytes.
TEST_F(LogTest, ANewFileIsTheOwnersOnlyAndWritingFollowsATruncation) {
  Log::init();
  Log::setConsoleLogLevel(Log::OFF);
  // With no mask, the mode found below is the one the logger asked for. A usual mask such as 077
  // would turn even 0666 into 0600 and hide a wrong request.
  const mode_t oldMask = ::umask(0);
  Log::addLogfile((dir / "log.txt").string(), Log::WARN);
  ::umask(oldMask);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "log.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Log::warn << "a line long enough to leave a hole if the offset were kept";
  fs::resize_file(dir / "log.txt", 0);
  Log::warn << "next";
  std::ifstream in(dir / "log.txt");
  const std::string content{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(content.find('\0'), std::string::npos);
  EXPECT_TRUE(std::regex_match(content.substr(0, content.size() - 1), LINE)) << content;
  EXPECT_TRUE(content.ends_with("[WARN ] next\n")) << content;
}

// Under systemd the console is the journal, which takes a line's priority from its "<N>" prefix and
// records its time itself: a wrong number files a line under the wrong priority, a time and a level
// tag there only repeat what it records, and the prefix belongs to the console only.
TEST_F(LogTest, PriorityPrefixesMarkEveryConsoleLineAndNoFileLine) {
  struct Row {
    const Log::LeveledSink& sink;
    const char* prefix;
    bool toStderr;
  };
  // Syslog priorities end at 7, so DEBUG and TRACE share it.
  const Row rows[] = {{Log::fatal, "<2>", true}, {Log::error, "<3>", true}, {Log::warn, "<4>", true},
                      {Log::note, "<5>", false}, {Log::info, "<6>", false}, {Log::debug, "<7>", false},
                      {Log::trace, "<7>", false}};
  Log::init();
  Log::setConsoleLogLevel(Log::TRACE);
  Log::setPriorityPrefixes(true);
  Log::addLogfile((dir / "log.txt").string(), Log::TRACE);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.prefix);
    fs::resize_file(dir / "log.txt", 0);
    CaptureStdout();
    CaptureStderr();
    row.sink << "text";
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    const std::string& console = row.toStderr ? err : out;
    EXPECT_TRUE((row.toStderr ? out : err).empty());
    // Compares the whole output, so a time, a level tag or a colour code on the console would fail
    // here, while the file line below must still have its time and level.
    EXPECT_EQ(console, std::string(row.prefix) + "text\n");
    const auto file = linesOf(dir / "log.txt");
    ASSERT_EQ(file.size(), 1u);
    EXPECT_TRUE(std::regex_match(file[0], LINE)) << file[0];
  }
}
