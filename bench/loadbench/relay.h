// A TCP relay on loopback that holds every byte a fixed time in each direction, as a wire with that one-way
// delay does: a request and its answer cost a round trip, a pushed answer (a poll's, a delivery) one way.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

namespace loadbench {

class Relay {
 public:
  // Listens on an ephemeral 127.0.0.1 port; each connection to it gets one to `upstreamPort`.
  Relay(int upstreamPort, std::chrono::milliseconds oneWay);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  int port() const { return port_; }
  size_t connections() const { return connections_; }  // accepted so far; each paid a handshake's round trip

 private:
  void run();

  int upstream_;
  std::chrono::milliseconds oneWay_;
  int listener_ = -1;
  int wake_ = -1;  // an eventfd: the destructor's stop
  int port_ = 0;
  std::atomic<size_t> connections_{0};
  std::thread thread_;
};

}  // namespace loadbench
