// The bot and then the baseline under the same queries, and the report that sets them side by side.
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "measure.h"
#include "modes.h"
#include "querymix.h"
#include "report.h"

namespace loadbench {
namespace {

// The order of the tests settles nothing for parsed options, as parse refuses a round trip
// together with a delay.
std::string model(const Options& opt) {
  if (opt.roundTripMs > 0) return "round trip " + std::to_string(opt.roundTripMs) + " ms on every request";
  if (opt.delayMs > 0) return "answerInlineQuery held " + std::to_string(opt.delayMs) + " ms (--delay-ms)";
  return "no delay";
}

// The front comes first because opt.https describes the emulator, which serves plain HTTP behind a
// front.
std::string transport(const Options& opt) {
  if (!opt.front.empty()) return "over the front " + opt.front;
  return opt.https ? "HTTPS" : "HTTP";
}

}  // namespace

// Runs the bot first because the baseline depends on it: the bot's answers fill replays,
// writeReplays puts them in a file, and the baseline's process answers from that file. Both get
// the same texts in the same order, so the two columns can be compared.
int load(const Options& opt) {
  const auto queries = texts(opt);
  // The pid in the name keeps runs that go on at the same time from sharing a file.
  const auto bodiesFile = std::filesystem::temp_directory_path() / ("loadbench_" + std::to_string(::getpid()) + ".tsv");
  Replays replays;
  const Figures bot = measure(false, opt, queries, "", &replays);
  writeReplays(bodiesFile, replays);
  const Figures base = measure(true, opt, queries, bodiesFile.string(), nullptr);
  // The baseline has been stopped by the time measure returns, so nothing needs the file now.
  std::filesystem::remove(bodiesFile);

  size_t bytes[3] = {0, 0, 0}, foreign = 0;
  for (const auto& q : queries) {
    // Sizes are in bytes, not characters: 8 bytes count in the first group, 9 and 64 in the
    // second, 65 in the third.
    ++bytes[q.size() <= 8 ? 0 : q.size() <= 64 ? 1 : 2];
    // In UTF-8 every byte of a non-ASCII character has its top bit set, so one such byte is
    // enough. The result adds 0 or 1 per text, however many it holds.
    foreign += std::any_of(q.begin(), q.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
  }
  const std::string pace =
      opt.streamS > 0 ? "open loop at " + num(opt.rate, 0) + " a second for " + std::to_string(opt.streamS) + " s"
                      : "window " + std::to_string(opt.window);
  std::printf(
      "\nloadbench: %zu inline queries (%zu of 1-8 B, %zu of 9-64 B, %zu of 65-256 B; %zu non-ASCII), "
      "%s, %s, concurrency %zu, %s, seed %" PRIu64 "%s%s%s%s\n",
      queries.size(), bytes[0], bytes[1], bytes[2], foreign, pace.c_str(), model(opt).c_str(), opt.concurrency,
      transport(opt).c_str(), opt.seed, opt.bot.empty() ? "" : ", bot ", opt.bot.c_str(),
      opt.fonts.empty() ? "" : ", fonts ", opt.fonts.c_str());
  std::printf("  mean answerInlineQuery body %.0f bytes; getUpdates calls: bot %zu, baseline %zu\n\n", bot.bodyBytes,
              bot.polls, base.polls);
  row("", "bot", "baseline", "bot share");
  row("answered queries per second", num(bot.perSecond, 0), num(base.perSecond, 0));
  // This is the inverse of throughput, not what one query waits: 2000 answers a second give 500
  // µs, while each query may take far longer because many are outstanding at once.
  row("time per answer (µs, 1/throughput)", num(1e6 / bot.perSecond, 1), num(1e6 / base.perSecond, 1),
      share(1e6 / bot.perSecond, 1e6 / base.perSecond));
  row("CPU per answered query (µs, stat)", num(bot.cpuUs, 1), num(base.cpuUs, 1));
  row("  user / system (µs, tick-sampled)", num(bot.userUs, 0) + " / " + num(bot.systemUs, 0),
      num(base.userUs, 0) + " / " + num(base.systemUs, 0));
  row("CPU per answered query (µs, ns clock)", num(bot.cpuSchedUs, 1), num(base.cpuSchedUs, 1),
      share(bot.cpuSchedUs, base.cpuSchedUs));
  row("peak resident memory (MiB, VmHWM)", num(bot.hwmMiB, 2), num(base.hwmMiB, 2) + "*");
  row("proportional set size at the end (MiB)", num(bot.pssMiB, 2), num(base.pssMiB, 2) + "*");
  row("TCP connections open: peak / at the end", std::to_string(bot.tcpPeak) + " / " + std::to_string(bot.tcpEnd),
      std::to_string(base.tcpPeak) + " / " + std::to_string(base.tcpEnd));
  // Without a log the front figures keep their zero defaults, which would read as if no connection
  // had been opened.
  if (!opt.frontLog.empty()) {
    row("connections opened to the front", std::to_string(bot.front.connections),
        std::to_string(base.front.connections));
    row("  protocol (front's log)", bot.front.protocols, base.front.protocols);
  }
  row("latency median (ms)", num(bot.medianMs, 3), num(base.medianMs, 3), share(bot.medianMs, base.medianMs));
  row("latency p99 (ms)", num(bot.p99Ms, 3), num(base.p99Ms, 3), share(bot.p99Ms, base.p99Ms));
  row("answers refused", std::to_string(bot.refused), std::to_string(base.refused));
  row("queries never answered", std::to_string(bot.neverAnswered), std::to_string(base.neverAnswered));
  row("stop", bot.exit, base.exit);
  std::printf("  * the baseline holds every answer body of the run in memory\n");
  // Both clients must pass, and only lost or refused answers and the stop count. A slow run still
  // returns 0, so speed has to be judged from the rows.
  const bool ok = bot.refused == 0 && bot.neverAnswered == 0 && base.refused == 0 && base.neverAnswered == 0 &&
                  bot.clean && base.clean;
  std::printf("\n  %s\n",
              ok ? "OK: every query answered, none refused, both stopped with status 0" : "FAILED: see the rows above");
  return ok ? 0 : 1;
}

}  // namespace loadbench
