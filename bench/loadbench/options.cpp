/*
 * Turns the command line into one Options value, starting from the defaults in that struct. The
 * arguments are walked once, left to right, so a repeated option overwrites its earlier value,
 * except --bot-env, which adds up. Checks that involve several options wait until the walk is
 * over, so their order does not matter. A rejected command line ends the process, so the caller
 * never gets a half-filled result.
 */
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace loadbench {
namespace {

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "%s\nusage: loadbench [--queries N] [--window W] [--delay-ms D | --round-trip-ms D] [--seed S]\n"
               "       loadbench --stream SECONDS --rate QUERIES_PER_SECOND [--delay-ms D | --round-trip-ms D]\n"
               "       loadbench --webhook --stream SECONDS --rate R [--one-way-ms D | --round-trip-ms D]\n"
               "                 polling against webhook mode\n"
               "       loadbench --idle SECONDS\n"
               "       loadbench --soak SECONDS [--rate QUERIES_PER_SECOND] [--seed S]\n"
               "       any mode: [--concurrency C] [--https] [--bot PATH] [--bot-env NAME=VALUE]... [--fonts all|TITLES]\n"
               "                 [--front URL --front-ca FILE --emulator-port P [--front-log FILE]]\n"
               "       --delay-ms holds only answerInlineQuery, --round-trip-ms every request;\n"
               "       --one-way-ms every byte between the bot and the service, each way (the webhook mode's);\n"
               "       --bot measures another quorvel binary; --bot-env adds to the bot's environment;\n"
               "       --fonts sets the bot's styles (\"all\", or titles separated by commas)\n",
               why);
  // Status 2 keeps a bad command line apart from main's 1 for a run that threw.
  std::exit(2);
}

}  // namespace

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--https") {
      o.https = true;
      continue;
    }
    if (a == "--webhook") {
      o.webhook = true;
      continue;
    }
    // The switches above take no value, so they may stand last; from here on the next argument is
    // consumed even if it starts with "--".
    if (i + 1 >= argc) usage(("missing value for " + a).c_str());
    const std::string v = argv[++i];
    if (a == "--bot-env") {
      // Appended after the default PATH entry, which stays.
      o.botEnv.push_back(v);  // e.g. GLIBC_TUNABLES=... for an experiment
      continue;
    }
    // The conditional chain yields the member itself, to be assigned. Its last arm catches what is
    // left, so a name added to this condition needs its own arm or it overwrites frontLog.
    if (a == "--bot" || a == "--fonts" || a == "--front" || a == "--front-ca" || a == "--front-log") {
      (a == "--bot"        ? o.bot
       : a == "--fonts"    ? o.fonts
       : a == "--front"    ? o.front
       : a == "--front-ca" ? o.frontCa
                           : o.frontLog) = v;
      continue;
    }
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    // Text left after the number is refused: "5x" stops at the x. Whole-number options drop the
    // fraction later, so --delay-ms 0.5 becomes 0.
    if (*end || x < 0) usage(("not a number: " + v).c_str());
    if (a == "--queries")
      o.queries = static_cast<size_t>(x);
    else if (a == "--window")
      o.window = std::max<size_t>(1, static_cast<size_t>(x));
    else if (a == "--delay-ms")
      o.delayMs = static_cast<int>(x);
    else if (a == "--round-trip-ms")
      o.roundTripMs = static_cast<int>(x);
    else if (a == "--one-way-ms")
      o.oneWayMs = static_cast<int>(x);
    else if (a == "--idle")
      o.idleS = static_cast<int>(x);
    else if (a == "--soak")
      o.soakS = static_cast<int>(x);
    else if (a == "--stream")
      o.streamS = static_cast<int>(x);
    else if (a == "--concurrency")
      o.concurrency = std::clamp<size_t>(static_cast<size_t>(x), 1, 256);
    else if (a == "--rate")
      o.rate = std::max(0.1, x);
    else if (a == "--seed")
      o.seed = static_cast<uint64_t>(x);
    else if (a == "--emulator-port")
      o.emulatorPort = static_cast<int>(x);
    else
      usage(("unknown option " + a).c_str());
  }
  // Each comparison counts as 0 or 1: a delay of 5 with a one-way of 3 sums to 2 and is refused,
  // while an explicit 0 counts as not given.
  if ((o.delayMs > 0) + (o.roundTripMs > 0) + (o.oneWayMs > 0) > 1)
    usage("--delay-ms, --round-trip-ms and --one-way-ms are models of the wire: give one");
  if (o.oneWayMs > 0 && !o.webhook) usage("--one-way-ms is the webhook mode's: give --webhook");
  if (!o.front.empty() && (o.frontCa.empty() || o.emulatorPort == 0))
    usage("--front needs --front-ca and --emulator-port");
  if (!o.front.empty() && o.https) usage("--https is the front's: the emulator behind it serves plain HTTP");
  return o;
}

}  // namespace loadbench
