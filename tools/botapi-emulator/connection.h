// The HTTP(S) servers underneath the emulator. cpp-httplib 0.11 waits for a kept-alive connection's next
// request in a loop of 10 ms polls and 1 ms sleeps, about 90 wake-ups a second for every idle connection
// (256 of them took 84 % of a core); these wait in one poll instead. Internal to the emulator.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace emulator::detail {

std::unique_ptr<httplib::Server> makeServer(std::chrono::seconds keepAlive);
std::unique_ptr<httplib::Server> makeTlsServer(const std::function<bool(SSL_CTX&)>& setup,
                                               std::chrono::seconds keepAlive);

// Called from a request handler: the connection of that request ends without a byte of its answer sent.
void dropConnection();

// Called from a request handler: the serial number of that request's connection, 1 for the first one
// its server accepted.
uint64_t connectionOfRequest();

}  // namespace emulator::detail
