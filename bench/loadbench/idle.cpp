// The bot long-polling with nothing to answer: what waiting costs.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "clients.h"
#include "measure.h"
#include "modes.h"
#include "procfs.h"
#include "report.h"

namespace loadbench {

using std::chrono::seconds;

int idle(const Options& opt) {
  emulator::BotApi api(emulatorOptions(opt));
  api.start();
  applyDelay(api, opt);
  Bot bot(api, opt);
  // The first poll shows that the bot is up, which keeps the cost of starting out of the CPU
  // readings below.
  if (!api.waitForPoll(seconds(30))) throw std::runtime_error("the bot never polled\n" + bot.console());
  // Polls made before the measured span are taken off the final count.
  const size_t polls0 = api.requests(POLL).size();
  const Cpu before = cpuOf(bot.pid());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(seconds(opt.idleS));
  const Cpu after = cpuOf(bot.pid());
  // The span is measured, since a sleep can last longer than asked; CPU time is divided by it, so
  // 0.03 s over 60 s prints as 0.05 %.
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  // Both are read before stop(), because the process's memory figures are gone from /proc once it
  // has ended.
  const long hwm = statusKb(bot.pid(), "VmHWM"), rss = statusKb(bot.pid(), "VmRSS");
  const size_t polls = api.requests(POLL).size() - polls0;
  const auto status = bot.stop();
  std::printf("\nloadbench --idle: the bot long-polls for %.0f s with nothing to answer\n\n", wall);
  std::printf("  %-34s %12s\n", "CPU (%, stat)", num(100.0 * (after.statS - before.statS) / wall, 4).c_str());
  std::printf("  %-34s %12s\n", "CPU (%, ns clock)", num(100.0 * (after.schedS - before.schedS) / wall, 4).c_str());
  std::printf("  %-34s %12s\n", "CPU time (ms, ns clock)", num(1e3 * (after.schedS - before.schedS), 3).c_str());
  std::printf("  %-34s %12zu\n", "getUpdates answered", polls);
  std::printf("  %-34s %12s\n", "resident memory (MiB, VmRSS)", num(static_cast<double>(rss) / 1024.0, 2).c_str());
  std::printf("  %-34s %12s\n", "peak resident memory (MiB, VmHWM)", num(static_cast<double>(hwm) / 1024.0, 2).c_str());
  std::printf("  %-34s %12s\n", "stop", describeExit(status).c_str());
  // Only the way the bot stopped decides the result; high CPU or memory figures do not fail the
  // run.
  return cleanExit(status) ? 0 : 1;
}

}  // namespace loadbench
