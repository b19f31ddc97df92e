// The running bot's log as those who keep it see it: log.txt under a copy-and-truncate rotation,
// the console under a service manager (a file or pipe) and on a terminal.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "runningbot.h"

namespace {

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Waits until log.txt holds `lines` "unhandled update" lines.
bool waitForUnhandled(const std::filesystem::path& log, size_t lines) {
  const auto deadline = std::chrono::steady_clock::now() + WAIT;
  while (countOf(contentOf(log), "unhandled update: ") < lines) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// Each one makes the bot write one WARN line to log.txt (a kind it does not handle, one of its own:
// more of one kind are told once).
void queueUnhandled(Bot& bot, int64_t id) {
  bot.api.queueUpdate({{"update_id", id}, {"odd_kind_" + std::to_string(id), {{"n", id}}}});
}

// logrotate's copytruncate empties log.txt while the confined bot, which cannot reopen files, keeps
// writing to it: each next line must start at offset 0, with no hole of zero bytes before it.
TEST(LogFile, ACopyAndTruncateRotationUnderTheRunningBotLosesNothing) {
  Bot bot;
  bot.start();
  const auto log = bot.process->dir() / "log.txt";
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  for (int64_t id = 1; id <= 3; ++id) queueUnhandled(bot, id);
  ASSERT_TRUE(waitForUnhandled(log, 3)) << contentOf(log);
  std::filesystem::resize_file(log, 0);
  for (int64_t id = 4; id <= 6; ++id) queueUnhandled(bot, id);
  ASSERT_TRUE(waitForUnhandled(log, 3)) << contentOf(log);
  bot.stop();

  const std::string content = contentOf(log);
  EXPECT_EQ(content.find('\0'), std::string::npos);
  ASSERT_EQ(content.rfind("[", 0), 0u) << content;
  const auto lines = bot.process->logFile();
  ASSERT_EQ(lines.size(), 3u) << content;
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(lines[i].ends_with("[WARN ] unhandled update: " + std::to_string(4 + i) + " odd_kind_" +
                                   std::to_string(4 + i)))
        << lines[i];
}

// The real binary with its console on a pseudo-terminal; returns what the terminal showed.
std::string runOnTerminal(Bot& bot) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pseudo-terminal";
  BotProcess::Settings settings{bot.api.token(), bot.api.baseUrl(), "", baseEnv()};
  settings.terminal = ::ptsname(master);
  bot.process = std::make_unique<BotProcess>(settings);
  bot.process->start();
  // Read all along, so that a full terminal never holds the bot up; EIO once its last end closed.
  std::string shown;
  bool stopped = false;
  const auto deadline = std::chrono::steady_clock::now() + WAIT;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!stopped && bot.api.waitForPoll(milliseconds(0))) {
      bot.process->signal(SIGINT);
      stopped = true;
    }
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) break;
    shown.append(chunk, static_cast<size_t>(n));
  }
  bot.process->waitForExit(seconds(5));
  ::close(master);
  return shown;
}

// Colour codes belong on a terminal; in a service manager's journal or a file they are noise.
TEST(Console, ColoursOnlyOnATerminal) {
  Bot onFile;
  onFile.start();
  onFile.stop();
  EXPECT_EQ(onFile.process->console().find('\x1b'), std::string::npos) << onFile.process->console();

  Bot onTerminal;
  queueUnhandled(onTerminal, 1);
  const std::string shown = runOnTerminal(onTerminal);
  EXPECT_NE(shown.find("\x1b[33m["), std::string::npos) << shown;
  EXPECT_NE(shown.find("[INFO ] signalHandler triggered\x1b[0m"), std::string::npos) << shown;
  const auto lines = onTerminal.process->logFile();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("[WARN ] unhandled update: 1 odd_kind_1")) << lines[0];
}

// A log.txt the bot can't open (left by a root run, or a directory) once left every later start
// without a line in it, and without a word: one WARN on the console, and the bot serves. A FIFO once
// held the start for ever before its first line, and a link was followed (a root run appended to its
// target): neither is opened, and the warning says what the file is.
TEST(LogFile, OneThatCannotBeOpenedIsOneWarningOnTheConsole) {
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* why;
  };
  const Row rows[] = {
      {"a directory", [](const std::filesystem::path& at) { std::filesystem::create_directory(at); }, "Is a directory"},
      {"a link",
       [](const std::filesystem::path& at) { std::filesystem::create_symlink(at.parent_path() / "victim", at); },
       "it is a symbolic link, which is never followed"},
      // Last: a start that waits on it for ever ends the test.
      {"a FIFO", [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "it is a FIFO, not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bot bot;
    // Gone before ~Bot reads log.txt, which would wait on a FIFO.
    const struct Removed {
      std::filesystem::path path;
      ~Removed() { std::filesystem::remove(path); }
    } logFile{bot.process->dir() / "log.txt"};
    std::ofstream(bot.process->dir() / "victim") << "precious\n";
    row.make(logFile.path);
    bot.start();
    bot.api.queueInlineQuery("still answered");
    ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", 1, WAIT));
    bot.stop();
    const std::string console = bot.process->console();
    EXPECT_EQ(countOf(console, std::string("[WARN ] can't open log.txt for appending (") + row.why +
                                   "); its lines reach the console only\n"),
              1u)
        << console;
    EXPECT_EQ(contentOf(bot.process->dir() / "victim"), "precious\n");
  }
}

// Root in a 0750 directory of the bot's user once made a root-owned log.txt there, which the next
// start as that user could not write: it now stops first, naming the user, and makes nothing.
TEST(LogFile, ARootStartInAnotherUsersDirectoryStopsBeforeMakingIt) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root";
  Bot bot;
  const auto dir = bot.process->dir();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                        std::filesystem::perms::group_exec);
  bot.process->start();
  const auto status = bot.process->waitForExit(WAIT);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << bot.process->console();
  const std::string owner = ::getpwuid(65534) ? ::getpwuid(65534)->pw_name : "65534";
  EXPECT_TRUE(holds(bot.process->console(), "[FATAL] started as root in " + dir.string() + ", which belongs to " +
                                                owner + " (uid 65534): start it as that user (runuser -u " + owner +
                                                " -- quorvel)"))
      << bot.process->console();
  EXPECT_FALSE(std::filesystem::exists(dir / "log.txt"));
  EXPECT_EQ(bot.api.requests().size(), 0u);
}

// 200 refused answers once left no line anywhere (the client logs no refusal): log.txt shows the
// refusal at once and counts the others, every one of them, by the stop.
TEST(LogFile, RefusedAnswersAreLoggedOnceAndCounted) {
  Bot bot;
  bot.start();
  const std::string refusal = "Bad Request: query is too old and response timeout expired or query ID is invalid";
  bot.api.setRefusal("answerInlineQuery", 400, refusal, 200);
  for (int i = 0; i < 200; ++i) bot.api.queueInlineQuery("refused " + std::to_string(i));
  ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", 200, WAIT));
  bot.stop();
  const auto lines = bot.process->logFile();
  const std::string said = "the Bot API answered 400 \"" + refusal + "\"";
  uint64_t counted = 0;
  for (const std::string& line : lines) {
    std::smatch more;
    if (line.ends_with("[WARN ] inline answer refused: " + said))
      ++counted;
    else if (std::regex_search(line, more, std::regex(R"(\[WARN \] inline answers refused: (\d+) more in the last \d+ s: )")))
      counted += std::stoull(more[1]);
  }
  EXPECT_EQ(counted, 200u) << contentOf(bot.process->dir() / "log.txt");
  EXPECT_LE(lines.size(), 3u) << contentOf(bot.process->dir() / "log.txt");
}

}  // namespace
