// Shared pieces of the client tests: a running emulator, a Manager on it, the lines it logs, and a
// child process with an /etc/hosts of its own.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "emulator.h"
#include "telegram/manager.h"
#include "testcert.h"

namespace TelegramAPI {
// Reaches the Manager's private request path and state.
class ManagerTestAccess {
 public:
  static bool request(Manager& m, const std::string& url, json& result, const std::string& post, bool log) {
    return m.request(url, result, post, log);
  }
  static int64_t lastUpdate(const Manager& m) { return m.lastUpdate(); }
  // libcurl looks every name up again instead of keeping it a minute, on every handle of `m`.
  static void forgetNamesAtOnce(Manager& m) {
    m.adjustHandles([](CURL* handle) { curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, 0L); });
  }
};
}  // namespace TelegramAPI

namespace testsupport {

// Every log line of the test, at every level, in a file of its own.
class LogCapture {
 public:
  LogCapture() {
    path = std::filesystem::temp_directory_path() /
           ("client_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++) + ".log");
    Log::stop();
    Log::init();
    Log::setConsoleLogLevel(Log::OFF);
    Log::addLogfile(path.string(), Log::TRACE);
  }
  ~LogCapture() {
    Log::stop();
    std::filesystem::remove(path);
  }
  std::vector<std::string> lines() const {
    std::ifstream in(path);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }
  // Lines at one level, without their time stamp and tag.
  std::vector<std::string> lines(const std::string& tag) const {
    std::vector<std::string> found;
    for (const auto& line : lines()) {
      const auto at = line.find("][" + tag);
      if (at != std::string::npos) found.push_back(line.substr(at + 1 + 8));
    }
    return found;
  }
  void clear() const { std::filesystem::resize_file(path, 0); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path;
};

inline constexpr std::chrono::seconds WAIT{10};

// The wait status of `child` once it has ended, or nothing when it still runs after `limit`; it is
// then killed.
inline std::optional<int> waitForChild(pid_t child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (pid_t ended; (ended = ::waitpid(child, &status, WNOHANG)) == 0;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

// Runs `body` in a child process with user and mount namespaces of its own, where the file `hosts` is
// bind-mounted over /etc/hosts: rewriting that file changes what names resolve to, for the child
// only. The child exits with body's result (100 when the namespaces could not be made, 101 when
// body threw); the result is its wait status, or nothing when it still ran after `limit`.
inline std::optional<int> inPrivateHosts(const std::filesystem::path& hosts, const std::function<int()>& body,
                                         std::chrono::milliseconds limit) {
  const std::string uidMap = "0 " + std::to_string(::getuid()) + " 1";
  const std::string gidMap = "0 " + std::to_string(::getgid()) + " 1";
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    const auto writeFile = [](const char* path, const std::string& text) {
      const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
      const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return written;
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", uidMap) || !writeFile("/proc/self/gid_map", gidMap) ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      std::perror("a private /etc/hosts");
      ::_exit(100);
    }
    int code = 101;
    try {
      code = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    ::_exit(code);
  }
  return waitForChild(child, limit);
}

// A Manager on a running emulator, the log captured.
class ManagerTest : public testing::Test {
 protected:
  explicit ManagerTest(emulator::Options options = {}) : api(std::move(options)) {}
  void SetUp() override {
    api.start();
    prepare();
    manager = std::make_unique<TelegramAPI::Manager>(api.token(), api.baseUrl(), caFile());
    log.clear();
    api.clearRequests();
  }
  // Whatever a test made the client log, the token's secret part is in none of it.
  void TearDown() override {
    const std::string secret = api.token().substr(api.token().find(':') + 1);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  // Runs once the emulator is up, before the Manager is built.
  virtual void prepare() {}
  virtual std::string caFile() const { return ""; }

  bool request(const std::string& url, TelegramAPI::json& result, const std::string& post = "", bool logIt = false) {
    return TelegramAPI::ManagerTestAccess::request(*manager, url, result, post, logIt);
  }
  std::string lastBody(const std::string& method) {
    const auto received = api.requests(method);
    return received.empty() ? "<none>" : received.back().body;
  }

  LogCapture log;
  emulator::BotApi api;
  std::unique_ptr<TelegramAPI::Manager> manager;
};

// A ManagerTest whose message handler keeps the text of each message it is handed, in order.
class MessagesTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    manager->setMessageHandler([this](TelegramAPI::Manager*, TelegramAPI::Message& m) {
      handled.push_back(m.text);
      return true;
    });
  }
  std::vector<std::string> handled;
};

// A fixture of `Base` against an HTTPS emulator, trusting its CA through a file that the test may
// remove once the client is built.
template <typename Base>
class OverHttps : public Base {
 protected:
  static emulator::Options httpsOptions() {
    emulator::Options options;
    options.https = true;
    return options;
  }
  OverHttps() : Base(httpsOptions()) {}
  void prepare() override {
    ca = testing::TempDir() + "/client_test_ca_" + std::to_string(::getpid()) + ".pem";
    emulator::writeFile(ca, this->api.caPem());
  }
  void TearDown() override {
    Base::TearDown();
    std::filesystem::remove(ca);
  }
  std::string caFile() const override { return ca; }
  std::string ca;
};

}  // namespace testsupport
