// The real quorvel binary, started in a fresh directory of its own against an emulator.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <bitset>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

class BotProcess {
 public:
  struct Settings {
    std::string token;
    std::string baseurl;
    std::string caPem;             // written as the bot's cafile when not empty
    std::vector<std::string> env;  // the whole environment of the bot
    bool consoleClosed = false;    // standard output and error are a pipe nobody reads
    int uid = -1;                  // run as this user (and group of the same number) instead of ours
    nlohmann::json telegramExtra = nlohmann::json::object();  // further keys of config.json's "telegram"
    std::filesystem::perms configMode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    std::string hosts = {};  // an /etc/hosts of the bot's own when not empty
    nlohmann::json configExtra = nlohmann::json::object();  // further keys of config.json itself
    std::string binary = {};  // another quorvel binary than the build's when not empty (the benchmark's)
    std::string terminal = {};  // standard output and error on this terminal when not empty
  };

  explicit BotProcess(Settings settings);
  // Kills the bot if it still runs, hands a fault its end showed to `faultSeen`, and removes its directory.
  ~BotProcess();
  BotProcess(const BotProcess&) = delete;
  BotProcess& operator=(const BotProcess&) = delete;

  // One more variable for the next start, for a value known only once the directory exists.
  void addEnvironment(std::string variable) { settings.env.push_back(std::move(variable)); }
  void start();
  void signal(int sig) const;
  // Waits until signal `sig` no longer waits to be delivered (the bot's handler has run, or the bot
  // is gone); false when it still waited after `timeout`.
  bool tookSignal(int sig, std::chrono::milliseconds timeout) const;
  // The wait status once the bot has ended, or nothing when it still runs after `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

  pid_t pid() const { return child; }
  const std::filesystem::path& dir() const { return home; }
  std::string console() const;               // standard output and error
  std::vector<std::string> logFile() const;  // the lines of log.txt
  std::string procStatus() const;            // /proc/<pid>/status
  // What no test asks for, seen so far: a sanitizer's report on the console (its frames resolved), the
  // status the sanitized bot ends with after one, or an end by a signal nobody sent it (SIGSYS: a call
  // the filter forbids). Empty when none.
  std::string fault() const;

  // Where the destructor, and a start again, send a fault: the standard error, unless the tests make
  // it a failure of the running test (faultfails.cpp).
  static void (*faultSeen)(const std::string& description);

 private:
  Settings settings;
  std::filesystem::path home;
  pid_t child = -1;
  int pidfd = -1;
  std::optional<int> status;
  mutable std::bitset<NSIG> sent;  // the signals sent to the bot
  void handOnFault();
};
