// A forward proxy from the distribution (tinyproxy for HTTP, dante for SOCKS5) on a loopback port,
// started and stopped by the test.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "serverprocess.h"

class ProxyServer {
 public:
  enum Kind { HTTP, SOCKS5 };
  struct Settings {
    Kind kind = HTTP;
    std::string user, password;  // HTTP only: the proxy asks for them when not empty
    std::string hosts;           // an /etc/hosts of the proxy's own when not empty: names only it resolves
  };

  static bool installed(Kind kind);
  // Returns once the proxy accepts connections; throws std::runtime_error when it doesn't start.
  explicit ProxyServer(Settings settings);
  ~ProxyServer();  // stops the proxy and every process it started
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  int port() const;
  // The proxy's own log: a line for each connection it made for a client.
  std::string log() const;

 private:
  Settings settings;
  std::filesystem::path dir;
  std::unique_ptr<ServerProcess> server;
};
