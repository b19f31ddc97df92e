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
  struct Faults {
    int goawayAfter = 0;  // requests on a connection before nginx ends it with a GOAWAY; 0 = its own 1000
    bool cut = false;     // a request the service closed on without an answer has its stream reset, not a 502
  };
  // Proxies to 127.0.0.1:`upstreamPort`, telling it the client's connection in X-Front-Connection (the
  // serial number nginx gave it); returns once it accepts connections, throws when it doesn't.
  explicit NginxFront(int upstreamPort);
  NginxFront(int upstreamPort, Faults faults);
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
