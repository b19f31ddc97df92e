// A bot process and the emulator it talks to, for one test.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>

#include "botprocess.h"
#include "emulator.h"

using emulator::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

inline constexpr seconds WAIT{20};

inline std::vector<std::string> baseEnv() { return {"PATH=/usr/bin:/bin"}; }

inline std::string contentOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Bot {
 public:
  explicit Bot(bool https = false, std::vector<std::string> env = baseEnv()) : api(options(https)) {
    api.start();
    process = std::make_unique<BotProcess>(
        BotProcess::Settings{api.token(), api.baseUrl(), https ? api.caPem() : "", std::move(env)});
  }
  // Whatever a test made the bot log, neither the console nor log.txt holds the token's secret part
  // (so neither the token nor an address with it, escaped or not).
  ~Bot() {
    if (!process) return;
    const std::string secret = api.token().substr(api.token().find(':') + 1);
    EXPECT_EQ(process->console().find(secret), std::string::npos) << process->console();
    for (const auto& line : process->logFile()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  Bot(const Bot&) = delete;
  Bot& operator=(const Bot&) = delete;
  void start() {
    process->start();
    ASSERT_TRUE(api.waitForPoll(WAIT)) << process->console();
  }
  // Stops the bot with a signal and expects the orderly end.
  void stop(int sig = SIGINT) {
    process->signal(sig);
    expectOrderlyEnd();
  }
  // Status 0 within five seconds of the signal already sent.
  void expectOrderlyEnd() {
    const auto status = process->waitForExit(seconds(5));
    ASSERT_TRUE(status.has_value()) << "still running after the signal\n" << process->console();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n"
                                                                 << process->console();
    // Under a journal a line is its priority and its text.
    const std::string console = process->console();
    EXPECT_TRUE(holds(console, "[INFO ] signalHandler triggered") || holds(console, "<6>signalHandler triggered"))
        << console;
  }
  size_t count(const std::string& method) const { return api.requests(method).size(); }

  emulator::BotApi api;
  std::unique_ptr<BotProcess> process;

 private:
  static emulator::Options options(bool https) {
    emulator::Options o;
    o.https = https;
    return o;
  }
};

// `rounds` inline queries and /start messages, each round on new connections (the emulator closes
// every one after its answer), every answer accepted. Each /start comes from a chat of its own: the
// emulator counts a reply before the bot has seen its answer, and a /start in a chat whose reply the
// bot still has in flight adds nothing.
inline void answersRounds(Bot& bot, size_t rounds) {
  bot.api.setCloseEvery(1);
  for (size_t i = 1; i <= rounds; ++i) {
    bot.api.queueInlineQuery("round " + std::to_string(i));
    bot.api.queueMessage("/start", 1000 + static_cast<int64_t>(i));
    ASSERT_TRUE(bot.api.waitFor("answerInlineQuery", i, WAIT)) << bot.process->console();
    ASSERT_TRUE(bot.api.waitFor("sendMessage", i, WAIT)) << bot.process->console();
  }
  for (const auto& answer : bot.api.requests("answerInlineQuery")) EXPECT_EQ(answer.status, 200) << answer.answer;
}

// A bot process of its own directory for `bot`'s emulator, with further keys in config.json.
inline void reconfigure(Bot& bot, json telegramExtra, json configExtra = json::object()) {
  BotProcess::Settings settings{bot.api.token(), bot.api.baseUrl(), "", baseEnv()};
  settings.telegramExtra = std::move(telegramExtra);
  settings.configExtra = std::move(configExtra);
  bot.process = std::make_unique<BotProcess>(settings);
}

// The parameters of the short getUpdates that confirms what a stopping bot handled, null when none.
// (An abandoned long poll is recorded only when the emulator lets it go, so it may come later.)
inline json confirmation(const emulator::BotApi& api) {
  json found;
  for (const auto& poll : api.requests("getUpdates"))
    if (poll.query.count("limit")) found = poll.query;
  return found;
}

inline void expectOnlyWarnAndWorseInLogFile(const BotProcess& bot) {
  for (const auto& line : bot.logFile())
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(\]\[(WARN |ERROR|FATAL)\] )"))) << line;
}
