// The in-process emulator, started for each test and stopped when the fixture goes (its destructor joins).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "emulator.h"
#include "http_client.h"

namespace emutest {

using nlohmann::json;

// Percent-encodes a form value the way the client's escape does.
inline std::string enc(const std::string& in) {
  std::string out;
  for (unsigned char c : in) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

inline std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A fresh directory of its own, removed with everything in it when it goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = ::testing::TempDir() + "/emulator-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class BotApiTest : public ::testing::Test {
 protected:
  explicit BotApiTest(emulator::Options options = {}) : api(std::move(options)) {}
  void SetUp() override { api.start(); }

  std::string url(const std::string& method) const { return api.baseUrl() + api.token() + "/" + method; }
  std::string root() const { return api.baseUrl().substr(0, api.baseUrl().size() - 4); }  // without "/bot"

  // A form POST as the client sends it; returns the answer's JSON.
  json call(const std::string& method, const std::string& form = "") { return client.post(url(method), form).json(); }

  emulator::BotApi api;
  Client client;
};

}  // namespace emutest
