/*
 * Starts the process under load, watches it and stops it: the bot through BotProcess, the baseline
 * by a fork that executes the running binary again. Both take address and CA from targetOf, so
 * they meet the same server. A child's wait status can be collected only once, so the baseline
 * keeps the one it reaps, and running, stop and the destructor go by that stored value.
 */
#include "clients.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "procfs.h"

namespace loadbench {

using std::chrono::milliseconds;
using std::chrono::seconds;

Target targetOf(const emulator::BotApi& api, const Options& opt) {
  if (!opt.front.empty()) return {opt.front, readFile(opt.frontCa)};
  return {api.baseUrl(), api.caPem()};
}

namespace {

BotProcess::Settings settings(const emulator::BotApi& api, const Options& opt) {
  const Target target = targetOf(api, opt);
  BotProcess::Settings s{api.token(), target.baseUrl, target.caPem, opt.botEnv};
  s.telegramExtra["concurrency"] = opt.concurrency;
  if (opt.fonts == "all") {
    s.configExtra["fonts"] = "all";
  } else if (!opt.fonts.empty()) {
    // The setting becomes an array even for one title. With "A,B" the start moves from 0 to 2 to
    // 4, past the size of 3, and gives ["A","B"]; a trailing comma adds an empty title.
    s.configExtra["fonts"] = nlohmann::json::array();
    for (size_t from = 0; from <= opt.fonts.size();) {
      const size_t comma = std::min(opt.fonts.find(',', from), opt.fonts.size());
      s.configExtra["fonts"].push_back(opt.fonts.substr(from, comma - from));
      from = comma + 1;
    }
  }
  s.binary = opt.bot;
  return s;
}

}  // namespace

Bot::Bot(const emulator::BotApi& api, const Options& opt) : process(settings(api, opt)) { process.start(); }

bool Bot::running() { return !process.waitForExit(milliseconds(0)); }

std::optional<int> Bot::stop() {
  process.signal(SIGINT);
  return process.waitForExit(seconds(10));
}

Baseline::Baseline(const emulator::BotApi& api, const std::string& bodies, const Options& opt)
    : caFile(std::filesystem::temp_directory_path() / ("loadbench_ca_" + std::to_string(::getpid()) + ".pem")) {
  const Target target = targetOf(api, opt);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // child can open it.
  if (!target.caPem.empty()) std::ofstream(caFile) << target.caPem;
  const std::string self = "/proc/self/exe";
  std::vector<std::string> args = {"loadbench",
                                   "--baseline-client",
                                   target.baseUrl,
                                   api.token(),
                                   bodies,
                                   std::to_string(opt.concurrency),
                                   target.caPem.empty() ? "" : caFile.string()};
  // These pointers lead into the strings of args, which must stay unchanged until execv has used
  // them.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  // If execv fails, _exit ends the child without running the destructors and exit handlers it
  // copied from the parent; 127 then shows up as its exit status.
  if (child == 0) {
    ::execv(self.c_str(), argv.data());
    ::_exit(127);
  }
}

Baseline::~Baseline() {
  // Once a status is stored the child has been reaped and its pid may belong to another process,
  // so it must not be signalled here.
  if (!status) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  std::filesystem::remove(caFile);
}

bool Baseline::running() {
  int ws = 0;
  if (!status && ::waitpid(child, &ws, WNOHANG) == child) status = ws;
  return !status;
}

std::optional<int> Baseline::stop() {
  ::kill(child, SIGTERM);
  // The call to running() also reaps the child, so status is filled as soon as it ends; after 10
  // seconds it is still empty.
  for (auto until = std::chrono::steady_clock::now() + seconds(10);
       running() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(milliseconds(10));
  return status;
}

bool cleanExit(const std::optional<int>& status) { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }

std::string describeExit(const std::optional<int>& status) {
  if (!status) return "still running after the signal";
  if (WIFEXITED(*status)) return "exit status " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return std::string("killed by ") + strsignal(WTERMSIG(*status));
  return "wait status " + std::to_string(*status);
}

}  // namespace loadbench
