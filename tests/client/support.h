// Shared pieces of the client tests: a running emulator, a Manager on it, and the lines it logs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Log.h"
#include "emulator.h"
#include "telegram/manager.h"

namespace TelegramAPI {
// Reaches the Manager's private request path and state.
class ManagerTestAccess {
 public:
  static bool request(Manager& m, const std::string& url, json& result, const std::string& post, bool log) {
    return m.request(url, result, post, log);
  }
  static int64_t lastUpdate(const Manager& m) { return m.lastUpdate; }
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

class EmulatorTest : public testing::Test {
 protected:
  explicit EmulatorTest(emulator::Options options = {}) : api(std::move(options)) {}
  void SetUp() override {
    api.start();
    prepare();
    manager = std::make_unique<TelegramAPI::Manager>(api.token(), api.baseUrl(), caFile());
    log.clear();
    api.clearRequests();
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

}  // namespace testsupport
