// nginx from the distribution, started by a test in a scratch directory of its own on a free loopback
// port, for either front the tests put before a service or a bot.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "serverprocess.h"

class NginxProcess {
 public:
  static constexpr const char* BINARY = "/usr/sbin/nginx";
  // Makes the scratch directory, named after `name`, for files nginx.conf names before the start.
  explicit NginxProcess(const std::string& name);
  ~NginxProcess();  // stops nginx and its workers, removes the directory
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;

  // Starts nginx with `http` as its http block's own lines for the port it listens on, beside an access
  // log (access.log) in `logFormat`; returns once it accepts connections, throws when it doesn't.
  void start(const std::string& logFormat, const std::function<std::string(int port)>& http);
  const std::filesystem::path& dir() const { return home; }
  int port() const { return server->port(); }

 private:
  std::filesystem::path home;
  std::unique_ptr<ServerProcess> server;
};
