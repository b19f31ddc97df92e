// nginx from the distribution as a TLS front (HTTP/2 and HTTP/1.1) before a plain HTTP service on
// loopback, as a self-hosted Bot API server usually stands; started and stopped by the test.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "serverprocess.h"

class NginxFront {
 public:
  static bool installed();
  // Proxies to 127.0.0.1:`upstreamPort`; returns once it accepts connections, throws when it doesn't.
  explicit NginxFront(int upstreamPort);
  ~NginxFront();  // stops nginx and its workers
  NginxFront(const NginxFront&) = delete;
  NginxFront& operator=(const NginxFront&) = delete;

  std::string baseUrl() const;  // https://127.0.0.1:<port>/bot
  const std::string& caPem() const { return ca; }
  // For each request answered so far, the serial number nginx gave the client's connection.
  std::vector<long> connectionsOfRequests() const;

 private:
  std::filesystem::path dir;
  std::string ca;
  std::unique_ptr<ServerProcess> server;
};
