#include "Log.h"

#include <gtest/gtest.h>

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

std::vector<std::string> linesOf(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("log_test_" + std::to_string(::getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    Log::stop();
    fs::remove_all(dir);
  }
  // The program's own set-up, with the log file in the test's directory.
  void programSetUp() {
    Log::init();
    Log::setConsoleLogLevel(Log::TRACE);
    Log::addLogfile((dir / "log.txt").string(), Log::WARN);
    Log::setColoredOutput(true);
  }

  fs::path dir;
};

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
    fs::resize_file(dir / "log.txt", 0);
    CaptureStdout();
    CaptureStderr();
    row.sink << "line " << 42 << " " << 7u;
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();

    const std::string& console = row.toStderr ? err : out;
    EXPECT_TRUE((row.toStderr ? out : err).empty());
    const std::string prefix = std::string("\x1b[") + row.colour + "[";
    ASSERT_EQ(console.rfind(prefix, 0), 0u) << console;
    EXPECT_TRUE(console.ends_with(std::string(row.tag) + "line 42 7\x1b[0m\n")) << console;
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

TEST_F(LogTest, AStatementIsOneLineEvenEmptyOrMovedOrHoldingNewlines) {
  Log::init();
  Log::setConsoleLogLevel(Log::OFF);
  Log::addLogfile((dir / "a.txt").string(), Log::TRACE);
  Log::info << "";
  {
    Log::Entry first(Log::WARN);
    first << "moved";
    Log::Entry second(std::move(first));
    second << " entry";
  }
  Log::error << "two\nlines";
  const auto lines = linesOf(dir / "a.txt");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(std::regex_match(lines[0], LINE));
  EXPECT_TRUE(lines[0].ends_with("[INFO ] "));
  EXPECT_TRUE(lines[1].ends_with("[WARN ] moved entry"));
  EXPECT_TRUE(lines[2].ends_with("[ERROR] two"));
  EXPECT_EQ(lines[3], "lines");
}

TEST_F(LogTest, EachOutputGetsTheWholeLineWithinItsOwnRange) {
  Log::init();
  Log::setConsoleLogLevel(Log::OFF);
  Log::addLogfile((dir / "all.txt").string(), Log::TRACE);
  Log::addLogfile((dir / "low.txt").string(), Log::DEBUG, Log::TRACE);
  Log::addLogfile((dir / "all2.txt").string(), Log::TRACE);
  Log::warn << "w";
  Log::debug << "d";
  Log::trace << "t";
  const auto all = linesOf(dir / "all.txt");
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
