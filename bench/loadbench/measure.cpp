/*
 * Takes one client through the query stream and turns the emulator's records, readings from /proc
 * and the front's log into Figures. The emulator must run before the client starts, and the first
 * poll must arrive before the counters are read. They are read again after the last wait and
 * before the client is stopped. Meanwhile a second thread samples connections and hands its counts
 * over in atomics.
 */
#include "measure.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "clients.h"
#include "procfs.h"

namespace loadbench {

using std::chrono::milliseconds;
using std::chrono::seconds;

emulator::Options emulatorOptions(const Options& opt) {
  emulator::Options o;
  o.maxRecorded = 0;  // every request is needed for the figures
  o.https = opt.https;
  o.port = opt.emulatorPort;
  return o;
}

// The two models differ in reach: a round trip delays every method, the other only ANSWER. With
// neither option given, ANSWER gets a delay of 0 ms.
void applyDelay(emulator::BotApi& api, const Options& opt) {
  if (opt.roundTripMs > 0)
    api.setDelay(milliseconds(opt.roundTripMs));
  else
    api.setDelay(milliseconds(opt.delayMs), ANSWER);
}

namespace {

// Samples the client's TCP connections from its own thread until destroyed.
class ConnectionSampler {
 public:
  // Members are initialised in the order they are declared, so thread must stay last: its function
  // uses peak, last and done at once.
  explicit ConnectionSampler(pid_t pid)
      : thread([this, pid] {
          while (!done) {
            const int n = tcpConnections(pid);
            peak = std::max(peak.load(), n);
            last = n;
            std::this_thread::sleep_for(milliseconds(50));
          }
        }) {}
  // The flag has to be set before the join, or the loop would never end. The join can wait for a
  // sleep of about 50 ms.
  ~ConnectionSampler() {
    done = true;
    thread.join();
  }
  std::atomic<int> peak{0}, last{0};

 private:
  std::atomic<bool> done{false};
  std::thread thread;
};

}  // namespace

Figures measure(bool baseline, const Options& opt, const std::vector<std::string>& queries,
                const std::string& bodiesFile, Replays* replays) {
  emulator::BotApi api(emulatorOptions(opt));
  api.start();
  applyDelay(api, opt);
  // Taken before the client starts, so that its first connections are counted and earlier runs are
  // not.
  const uintmax_t logFrom = opt.frontLog.empty() ? 0 : sizeOf(opt.frontLog);
  std::unique_ptr<Client> client;
  if (baseline)
    client = std::make_unique<Baseline>(api, bodiesFile, opt);
  else
    client = std::make_unique<Bot>(api, opt);
  if (!api.waitForPoll(seconds(30))) throw std::runtime_error("the client never polled\n" + client->console());

  Figures f;
  std::vector<Sent> sent;
  sent.reserve(queries.size());
  const Cpu before = cpuOf(client->pid());
  const auto t0 = Clock::now();
  const int delayMs = std::max(opt.delayMs, opt.roundTripMs);
  // The wait grows with the delay, so that a slow model is not taken for a hang: a window of 32 at
  // 100 ms gives 30 s + 34 × 2 × 0.1 s = 36.8 s.
  const milliseconds stuck = seconds(30) + milliseconds(delayMs) * static_cast<long>(opt.window + 2) * 2;
  auto sampler = std::make_unique<ConnectionSampler>(client->pid());
  if (opt.streamS > 0) {
    // Send times are fixed points from t0, 50 ms apart at a rate of 20. A late send does not push
    // back the next ones; they go out at once until the schedule is met.
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / opt.rate));
    for (auto at = t0; sent.size() < queries.size(); at += step) {
      std::this_thread::sleep_until(at);
      Sent s{{}, queries[sent.size()]};
      api.queueInlineQuery(s.text, 1001, &s.id);
      sent.push_back(std::move(s));
    }
  }
  while (sent.size() < queries.size()) {
    const size_t done = api.count(ANSWER);
    // With a window of 32, 40 sent and 10 answered, 30 are outstanding and two more go out.
    while (sent.size() < queries.size() && sent.size() - done < opt.window) {
      Sent s{{}, queries[sent.size()]};
      api.queueInlineQuery(s.text, 1001, &s.id);
      sent.push_back(std::move(s));
    }
    // A timeout ends the sending; the queries left over are added to neverAnswered below.
    if (sent.size() == queries.size() || !api.waitFor(ANSWER, done + 1, stuck)) break;
  }
  api.waitFor(ANSWER, sent.size(), stuck);
  const Cpu after = cpuOf(client->pid());
  f.tcpPeak = sampler->peak;
  f.tcpEnd = sampler->last;
  sampler.reset();
  f.hwmMiB = static_cast<double>(statusKb(client->pid(), "VmHWM")) / 1024.0;
  f.pssMiB = static_cast<double>(pssKb(client->pid())) / 1024.0;
  const auto status = client->stop();
  f.clean = cleanExit(status);
  f.exit = describeExit(status);
  if (!opt.frontLog.empty()) f.front = readFrontLog(opt.frontLog, logFrom);

  const Outcome o = analyse(api, sent, replays);
  f.answered = o.answered;
  f.refused = o.refused;
  f.neverAnswered = o.neverAnswered + (queries.size() - sent.size());
  f.polls = o.polls;
  f.bodyBytes = o.bodyBytes;
  // The span ends at lastAnswer, so a long wait for a lost answer does not lower the throughput.
  const double elapsed = std::chrono::duration<double>(o.lastAnswer - t0).count();
  f.perSecond = elapsed > 0 ? static_cast<double>(o.answered) / elapsed : 0;
  const double n = static_cast<double>(std::max<size_t>(o.answered, 1));
  f.cpuUs = (after.statS - before.statS) * 1e6 / n;
  f.userUs = (after.userS - before.userS) * 1e6 / n;
  f.systemUs = (after.systemS - before.systemS) * 1e6 / n;
  f.cpuSchedUs = (after.schedS - before.schedS) * 1e6 / n;
  f.medianMs = percentile(o.latencyMs, 0.5);
  f.p99Ms = percentile(o.latencyMs, 0.99);
  if (!f.clean)
    std::fprintf(stderr, "%s: %s\n%s\n", baseline ? "baseline" : "bot", f.exit.c_str(), client->console().c_str());
  return f;
}

}  // namespace loadbench
