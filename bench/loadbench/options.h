// What one loadbench run is asked to do, read from its command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace loadbench {

struct Options {
  size_t queries = 3000;
  size_t window = 32;
  int delayMs = 0;      // only answerInlineQuery held this long (the benchmark's first model of a round trip)
  int roundTripMs = 0;  // every request held this long, the poll included, as against the real service
  // Every byte between the bot and the service held this long each way (relays), as a wire holds it.
  int oneWayMs = 0;
  int idleS = 0;
  int soakS = 0;
  int streamS = 0;
  double rate = 20;  // queries per second in the soak and the stream
  size_t concurrency = 32;
  bool https = false;
  bool webhook = false;  // the bot polling, then in webhook mode (answers in the reply, then as calls)
  uint64_t seed = 20240611;
  std::vector<std::string> botEnv = {"PATH=/usr/bin:/bin"};  // the bot's whole environment
  std::string bot;  // a quorvel binary to measure instead of the build's own (e.g. an older one)
  std::string fonts;  // the bot's "fonts" setting: "all" or titles separated by commas; empty for none
  // A front between the clients and the emulator (nginx with HTTP/2 and TLS): the clients' base address and
  // the CA they trust for it, the port the emulator serves on behind it, and the front's access log, one line
  // per request starting with the front's connection serial number and the protocol.
  std::string front, frontCa, frontLog;
  int emulatorPort = 0;
};

Options parse(int argc, char** argv);

}  // namespace loadbench
