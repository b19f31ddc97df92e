// The process under load: the confined bot, or the baseline client (loadbench itself in another mode).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "botprocess.h"
#include "emulator.h"
#include "options.h"

namespace loadbench {

// Where the clients send their requests: the emulator itself, or the front before it.
struct Target {
  std::string baseUrl;
  std::string caPem;  // "" = plain HTTP
};
Target targetOf(const emulator::BotApi& api, const Options& opt);

class Client {
 public:
  virtual ~Client() = default;
  virtual pid_t pid() const = 0;
  virtual bool running() = 0;
  // Stops it with a signal; the wait status, or nothing when it did not end.
  virtual std::optional<int> stop() = 0;
  virtual std::string console() const { return {}; }
};

class Bot : public Client {
 public:
  Bot(const emulator::BotApi& api, const Options& opt);
  pid_t pid() const override { return process.pid(); }
  bool running() override;
  std::optional<int> stop() override;
  std::string console() const override { return process.console(); }

 private:
  BotProcess process;
};

// The same binary in --baseline-client mode, exec'd so that its CPU and memory are its own.
class Baseline : public Client {
 public:
  Baseline(const emulator::BotApi& api, const std::string& bodies, const Options& opt);
  ~Baseline() override;
  pid_t pid() const override { return child; }
  bool running() override;
  std::optional<int> stop() override;

 private:
  std::filesystem::path caFile;
  pid_t child = -1;
  std::optional<int> status;
};

bool cleanExit(const std::optional<int>& status);
std::string describeExit(const std::optional<int>& status);

}  // namespace loadbench
