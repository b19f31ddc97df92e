/*
 * Runs a bot binary as a child process in a temporary directory of its own and tells whether it
 * ended badly. The constructor writes the configuration there, and `start` forks and execs the
 * binary with its output sent to a file, a terminal or a pipe. `signal` records what the test
 * sends and `waitForExit` stores the wait status; `fault` weighs the two together with the
 * console's text. A fault is handed on before the next `start` or the destructor drops that state.
 */
#include "botprocess.h"

#include "privatehosts.h"
#include "sanitizerreport.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// A file that is missing or can't be opened reads as an empty string, so `console` and `logFile`
// work before the bot has written anything.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The pid keeps concurrent test processes apart, the counter the bots within one; a directory left
// under a reused pid is emptied first.
std::filesystem::path freshDirectory() {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("quorvel_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return std::filesystem::canonical(dir);
}

}  // namespace

// Also called from the destructor, so a replacement that throws there would end the test process.
void (*BotProcess::faultSeen)(const std::string&) = [](const std::string& description) {
  std::cerr << description << std::endl;
};

BotProcess::BotProcess(Settings s) : settings(std::move(s)), home(freshDirectory()) {
  nlohmann::json telegram = {{"apikey", settings.token}, {"baseurl", settings.baseurl}};
  if (!settings.caPem.empty()) {
    std::ofstream(home / "ca.pem") << settings.caPem;
    telegram["cafile"] = "ca.pem";
  }
  telegram.update(settings.telegramExtra);
  nlohmann::json config{{"telegram", telegram}};
  // A shallow merge: a "telegram" key in `configExtra` replaces the whole object built above,
  // token and base URL included.
  config.update(settings.configExtra);
  std::ofstream(home / "config.json") << config.dump();
  std::filesystem::permissions(home / "config.json", settings.configMode);
}

BotProcess::~BotProcess() {
  // After a failed fork `child` is -1, and a kill of -1 would reach every process the test may
  // signal.
  if (child > 0 && !status) {
    signal(SIGKILL);
    waitForExit(std::chrono::seconds(5));
  }
  // Must come before the directory goes, as the console and the sanitizer's report are read from
  // it.
  handOnFault();
  if (pidfd >= 0) ::close(pidfd);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}

void BotProcess::start() {
  // The run before this one leaves its console and status now.
  if (child > 0) {
    handOnFault();
    if (pidfd >= 0) ::close(pidfd);
    pidfd = -1;
    sent.reset();
  }
  std::vector<std::string> envStrings = settings.env;
  // The pointers lead into `envStrings`, which must stay unchanged until the exec. The bot
  // inherits nothing from the test's own environment.
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string console = (home / "console.txt").string();
  const std::string binary = settings.binary.empty() ? QUORVEL_BINARY : settings.binary;

  const bool closed = settings.consoleClosed;
  const std::string terminal = settings.terminal;
  const int uid = settings.uid;
  const std::string hosts = settings.hosts;
  if (!hosts.empty()) std::ofstream(home / "hosts") << hosts;
  if (uid >= 0) {
    for (const auto& entry : std::filesystem::directory_iterator(home)) ::chown(entry.path().c_str(), uid, uid);
    ::chown(home.c_str(), uid, uid);
  }
  child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int out = -1;
    if (!terminal.empty()) {
      out = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
    } else if (closed) {
      int ends[2];
      // With the read end closed, the bot's first write to its console raises SIGPIPE or fails
      // with EPIPE.
      if (::pipe(ends) == 0) {
        ::close(ends[0]);
        out = ends[1];
      }
    } else {
      // Truncated on each start, so the console holds the latest run only.
      out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (out < 0 || ::chdir(home.c_str()) != 0) ::_exit(127);
    if (!hosts.empty() && !enterPrivateHosts(home / "hosts")) ::_exit(125);
    // Groups first and the user last: once the uid is given up, the process may no longer change
    // its groups.
    if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
    // Start as a shell would start it: the test's own process ignores SIGPIPE (the emulator's doing).
    for (const int sig : {SIGPIPE, SIGINT, SIGTERM}) ::signal(sig, SIG_DFL);
    ::dup2(out, 1);
    ::dup2(out, 2);
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    ::execve(binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
  // Even a child that has already ended keeps its pid until it is waited for, so this can't open
  // another process.
  pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  status.reset();
}

void BotProcess::signal(int sig) const {
  if (sig > 0 && sig < NSIG) sent.set(static_cast<size_t>(sig));
  ::kill(child, sig);
}

// True once the signal is no longer pending, which is also so if it was never sent or the process
// is gone. SIGTERM, 15, is bit 14, mask 0x4000.
bool BotProcess::tookSignal(int sig, std::chrono::milliseconds timeout) const {
  const unsigned long long bit = 1ull << (sig - 1);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The masks of signals pending for the thread and for the whole process.
    std::istringstream status(procStatus());
    bool pending = false;
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:"))
        pending |= (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
    if (!pending) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Gives the raw wait status, not the exit code: an exit with 3 is 768. Empty means still running
// at the time-out. A child can be reaped only once, so later calls return the stored status.
std::optional<int> BotProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (status) return status;
  int wstatus = 0;
  if (pidfd >= 0) {
    pollfd ready{pidfd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) > 0 && ::waitpid(child, &wstatus, 0) == child)
      status = wstatus;
    return status;
  }
  // Without pidfd_open (kernels before 5.3) the child is asked until the time-out.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (pid_t ended; (ended = ::waitpid(child, &wstatus, WNOHANG)) != child;) {
    if (ended < 0 || std::chrono::steady_clock::now() >= deadline) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  status = wstatus;
  return status;
}

std::string BotProcess::console() const { return readFile(home / "console.txt"); }

std::vector<std::string> BotProcess::logFile() const {
  std::istringstream in(readFile(home / "log.txt"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string BotProcess::procStatus() const { return readFile("/proc/" + std::to_string(child) + "/status"); }

std::string BotProcess::fault() const {
  std::string found;
  // A death by a signal the test itself sent is no fault.
  if (status && WIFSIGNALED(*status) && !sent.test(static_cast<size_t>(WTERMSIG(*status)))) {
    const int sig = WTERMSIG(*status);
    found = "the bot was killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")" +
            (sig == SIGSYS ? ": a system call its filter forbids" : "") + "\n";
  } else if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == QUORVEL_SANITIZER_STATUS) {
    found =
        "the bot ended with status " + std::to_string(QUORVEL_SANITIZER_STATUS) + ", a sanitizer's after a report\n";
  }
  // Looked for whatever the status, so a report counts even if the bot runs on or exits with 0.
  const std::string report = sanitizerReport(console(), home / "sanitizer-report.txt");
  if (!report.empty()) found += "the bot's console holds a sanitizer's report:\n" + report;
  return found;
}

void BotProcess::handOnFault() {
  if (child <= 0) return;
  waitForExit(std::chrono::milliseconds(0));  // an end not collected yet
  if (const std::string found = fault(); !found.empty()) faultSeen(found);
}
