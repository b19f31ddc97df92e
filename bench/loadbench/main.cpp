// The real, confined bot under a stream of inline queries against the in-process emulator, side by side
// with a baseline client that makes the same HTTP requests with no work of its own.
//
//   loadbench [--queries N] [--window W] [--delay-ms D | --round-trip-ms D] [--seed S]   throughput, CPU, latency
//   loadbench --stream SECONDS --rate R [--delay-ms D | --round-trip-ms D]    open loop: R queries a second
//   loadbench --webhook --stream SECONDS --rate R [--one-way-ms D | --round-trip-ms D]   polling against webhook mode
//   loadbench --idle SECONDS                                          CPU while long-polling with nothing to do
//   loadbench --soak SECONDS [--rate R]                               steady stream with faults on getUpdates
//   any mode: [--concurrency C] (telegram.concurrency of the bot, and the baseline's) [--https] [--bot PATH]
//             [--front URL --front-ca FILE --emulator-port P [--front-log FILE]]   through a front (nginx)
//
// --round-trip-ms holds every request that long, the poll included, as against the real service;
// --delay-ms holds only answerInlineQuery (the first model, kept so that old figures stay comparable);
// --one-way-ms puts relays between the bot and the service that hold each direction that long, as a wire.
// Exit status 1 when an answer was refused or lost, or the bot did not stop cleanly.
#include <cstdio>
#include <exception>
#include <string>

#include "modes.h"
#include "options.h"

int main(int argc, char** argv) {
  using namespace loadbench;
  if (argc == 7 && std::string(argv[1]) == "--baseline-client")
    return baselineClient(argv[2], argv[3], argv[4], std::stoul(argv[5]), argv[6]);
  const Options opt = parse(argc, argv);
  try {
    if (opt.webhook) return webhook(opt);
    if (opt.soakS > 0) return soak(opt);
    if (opt.idleS > 0) return idle(opt);
    return load(opt);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "loadbench: %s\n", e.what());
    return 1;
  }
}
