// The bot for a long while under a steady stream, with faults injected on getUpdates at random: nothing may
// be lost and memory may not grow.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "clients.h"
#include "measure.h"
#include "modes.h"
#include "procfs.h"
#include "querymix.h"
#include "report.h"

namespace loadbench {

using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// FAULT_KINDS must stay last: it sizes the name and counter arrays and bounds the random choice.
// FAULT_NAMES follows the same order.
enum FaultKind { HTML_502, NOT_JSON, REFUSED_500, TOO_MANY_429, CLOSE_EVERY, DELAY, FAULT_KINDS };
const char* const FAULT_NAMES[FAULT_KINDS] = {
    "HTML 502 page", "body not JSON", "500 refusal", "429 retry_after 1", "close after every answer", "delay"};

}  // namespace

// Two threads act on the emulator, one queueing inline queries at a fixed rate and one injecting
// faults, while the calling thread samples the bot's memory. Both are joined before the counts are
// read, then the late answers get time to arrive and analyse judges the run. The result is 0 only
// if the bot survived, stopped cleanly and answered every query without a refusal; memory growth
// alone changes the printed verdict, not the result.
int soak(const Options& opt) {
  emulator::BotApi api(emulatorOptions(opt));
  api.start();
  Bot bot(api, opt);
  if (!api.waitForPoll(seconds(30))) throw std::runtime_error("the bot never polled\n" + bot.console());

  // The schedule starts only after the first poll, so the bot's start-up takes nothing from the
  // soak time.
  const auto t0 = Clock::now();
  const auto end = t0 + seconds(opt.soakS);
  std::atomic<bool> stop{false};
  std::vector<Sent> sent;
  std::mutex sentMu;
  std::thread producer([&] {
    QueryMix mix(opt.seed);
    // A rate of 50 a second gives a step of 20 ms.
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / opt.rate));
    // Each send time follows from the planned one before it, not from the current time, so after a
    // late wake-up the sends catch up and the average rate holds.
    for (auto at = Clock::now(); at < end && !stop; at += step) {
      std::this_thread::sleep_until(at);
      Sent s{{}, mix.next()};
      // The id is written into s here, so the entry must be stored after the call; analyse matches
      // answers by that id.
      api.queueInlineQuery(s.text, 1001, &s.id);
      std::lock_guard lock(sentMu);
      sent.push_back(std::move(s));
    }
  });

  size_t injected[FAULT_KINDS] = {};
  std::thread faults([&] {
    // The changed seed gives the faults a random sequence other than that of the texts, yet one
    // that repeats with the same --seed value.
    std::mt19937_64 rng(opt.seed ^ 0x5eedf00dULL);
    auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Sleeps in slices of at most 100 ms, so that setting stop ends a long pause soon and the join
    // does not wait for it.
    auto sleepFor = [&](milliseconds d) {
      for (const auto until = Clock::now() + d; !stop && Clock::now() < until;)
        std::this_thread::sleep_for(std::min<Clock::duration>(milliseconds(100), until - Clock::now()));
    };
    // A round begun just over 15 s before the end pauses for at most 12 s, which leaves its fault
    // about 3 s of the stream.
    while (!stop && Clock::now() + seconds(15) < end) {
      sleepFor(milliseconds(between(4000, 12000)));
      const auto kind = static_cast<FaultKind>(between(0, FAULT_KINDS - 1));
      switch (kind) {
        case HTML_502:
          api.addFault(POLL, {502,
                              "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1>"
                              "</body></html>",
                              "text/html", -1});
          break;
        case NOT_JSON:
          api.addFault(POLL, {200, "this is { not JSON", "application/json", -1});
          break;
        case REFUSED_500:
          api.setRefusal(POLL, 500, "Internal Server Error", -1);
          break;
        case TOO_MANY_429:
          api.setTooManyRequests(POLL, 1, -1);
          break;
        case CLOSE_EVERY:
          api.setCloseEvery(1);
          break;
        case DELAY:
          api.setDelay(milliseconds(between(200, 1500)));
          break;
        default:
          break;
      }
      // Only this thread writes the counters and they are read after its join, so they need no
      // lock.
      ++injected[kind];
      // The fault stays in force for 2 to 6 s before it is cleared, so each round tries one kind.
      sleepFor(milliseconds(between(2000, 6000)));
      api.clearFaults();
    }
  });

  struct Sample {
    double at;
    long rssKb;
  };
  std::vector<Sample> samples;
  bool alive = true;
  // Samples fall on a fixed grid of 10 s from t0, and the first check that finds the bot gone ends
  // them.
  for (auto next = t0 + seconds(10); next <= end && alive; next += seconds(10)) {
    std::this_thread::sleep_until(next);
    alive = bot.running();
    if (alive) samples.push_back({std::chrono::duration<double>(next - t0).count(), statusKb(bot.pid(), "VmRSS")});
  }
  // A dead bot stops the producer early; otherwise the producer runs to the end of its schedule,
  // and only then does stop end the fault thread. After both joins sent and injected no longer
  // change.
  stop = !alive;
  producer.join();
  stop = true;
  faults.join();
  api.clearFaults();

  // Backoff after a fault is at most a few seconds; every query must still be answered.
  api.waitFor(ANSWER, sent.size(), seconds(120));
  // Checked again because the bot may have died while the last answers were awaited.
  alive = alive && bot.running();
  // Must come before bot.stop(): the memory figures in /proc go away with the process.
  const long hwm = alive ? statusKb(bot.pid(), "VmHWM") : 0, rss = alive ? statusKb(bot.pid(), "VmRSS") : 0;
  const auto status = bot.stop();
  const Outcome o = analyse(api, sent);

  // The first sample at 60 s or later is the reference and only those after it count towards
  // laterPeak. In a shorter run minute stays 0 and the rows show n/a.
  long minute = 0, laterPeak = 0;
  for (const auto& s : samples) {
    if (!minute && s.at >= 60)
      minute = s.rssKb;
    else if (minute)
      laterPeak = std::max(laterPeak, s.rssKb);
  }
  auto mib = [](long kb) { return num(static_cast<double>(kb) / 1024.0, 2); };
  // The final RSS counts as well as the samples: 100 MiB after a minute and 112 at most later give
  // 0.12, which is over the limit of 0.10.
  const double growth = minute ? static_cast<double>(std::max(laterPeak, rss)) / static_cast<double>(minute) - 1 : 0;
  const bool grew = growth > 0.10;

  std::printf("\nloadbench --soak: %d s, %.0f inline queries a second, random faults on getUpdates, seed %" PRIu64
              "\n\n",
              opt.soakS, opt.rate, opt.seed);
  auto line = [](const std::string& label, const std::string& value) {
    std::printf("  %s %14s\n", pad(label, 40).c_str(), value.c_str());
  };
  line("queries sent", std::to_string(sent.size()));
  line("answered", std::to_string(o.answered));
  line("answers refused", std::to_string(o.refused));
  line("queries never answered", std::to_string(o.neverAnswered));
  line("latency median (ms)", num(percentile(o.latencyMs, 0.5), 3));
  line("latency p99 (ms)", num(percentile(o.latencyMs, 0.99), 1));
  line("getUpdates calls", std::to_string(o.polls));
  line("TCP connections", std::to_string(api.connections()));
  size_t total = 0;
  for (int k = 0; k < FAULT_KINDS; ++k) {
    line(std::string("faults: ") + FAULT_NAMES[k], std::to_string(injected[k]));
    total += injected[k];
  }
  line("faults in all", std::to_string(total));
  line("RSS after the first minute (MiB)", minute ? mib(minute) : "n/a");
  line("RSS peak later, sampled (MiB)", laterPeak ? mib(laterPeak) : "n/a");
  line("RSS peak (MiB, VmHWM)", mib(hwm));
  line("RSS final (MiB)", mib(rss));
  line("RSS growth after the first minute", minute ? num(100 * growth, 1) + " %" + (grew ? "  GREW" : "") : "n/a");
  std::printf("  RSS samples (MiB, every 10 s):");
  // A new row starts after every twelve samples, which is two minutes.
  for (size_t i = 0; i < samples.size(); ++i)
    std::printf("%s%s", i % 12 ? " " : "\n    ", mib(samples[i].rssKb).c_str());
  std::printf("\n");
  line("still running at the end", alive ? "yes" : "NO");
  line("stop on SIGINT", describeExit(status));
  const bool ok = alive && cleanExit(status) && o.refused == 0 && o.neverAnswered == 0;
  std::printf("\n  %s\n",
              ok ? (grew ? "OK, but RSS grew after the first minute" : "OK") : "FAILED: see the rows above");
  if (!ok) std::fprintf(stderr, "%s\n", bot.console().c_str());
  return ok ? 0 : 1;
}

}  // namespace loadbench
