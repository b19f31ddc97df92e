// The confined bot long-polling and then in webhook mode, answering in the delivery's reply and with calls
// of their own, under the same open-loop stream of inline queries: latency from the query's arrival at the
// service to its answer there, and CPU per answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "botprocess.h"
#include "clients.h"
#include "measure.h"
#include "modes.h"
#include "outcome.h"
#include "procfs.h"
#include "querymix.h"
#include "report.h"

namespace loadbench {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// REPLY and CALLS start the bot with the same webhook settings but for reply_in_response; POLL
// leaves the webhook out.
enum class Way { POLL, REPLY, CALLS };

// Binding to port 0 on the loopback address lets the kernel choose a free port, which getsockname
// then reads back. The socket is closed before returning so that the bot can listen on that port
// itself.
int unusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error("no free port");
  return ntohs(address.sin_port);
}

// The figures of one way: cpuUs is per answered query, not for the whole run, and both latencies
// are NAN if nothing was answered.
struct Run {
  double medianMs = 0, p99Ms = 0, cpuUs = 0;
  size_t answered = 0, lost = 0;
  bool clean = false;
};

// Runs one way from start to stop with an emulator and a bot of its own, so no state carries over
// between ways. It waits until the bot is ready, sends the queries on a fixed schedule, waits for
// the answers, stops the bot and then matches answers to queries by id.
Run measureWay(Way way, const Options& opt, const std::vector<std::string>& queries) {
  emulator::BotApi api(emulatorOptions(opt));
  api.start();
  applyDelay(api, opt);
  BotProcess::Settings settings{api.token(), api.baseUrl(), "", opt.botEnv};
  settings.telegramExtra["concurrency"] = opt.concurrency;
  settings.binary = opt.bot;
  if (way != Way::POLL) {
    const int port = unusedPort();
    // The Bot API allows at most 100 webhook connections, so a concurrency of 256 is passed on as
    // 100.
    settings.telegramExtra["webhook"] = {{"url", "https://bench.example/quorvel"},
                                         {"listen", "127.0.0.1:" + std::to_string(port)},
                                         {"secret", "loadbench-secret"},
                                         {"max_connections", std::min<size_t>(opt.concurrency, 100)},
                                         {"reply_in_response", way == Way::REPLY}};
    // The registered url is not where the bot listens, so the emulator is given the local port to
    // deliver to.
    api.setWebhookTarget("http://127.0.0.1:" + std::to_string(port));
  }
  BotProcess bot(settings);
  bot.start();
  // A webhook bot is ready when it has registered its address, a polling one when its first
  // getUpdates arrives.
  const bool ready = way == Way::POLL ? api.waitForPoll(seconds(30)) : api.waitFor("setWebhook", 1, seconds(30));
  if (!ready) throw std::runtime_error("the bot never got ready\n" + bot.console());

  std::unordered_map<std::string, Clock::time_point> queued;
  // Taken once the bot is ready, which keeps its start-up out of the CPU per answer.
  const Cpu before = cpuOf(bot.pid());
  const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / opt.rate));
  auto at = Clock::now();
  for (const std::string& text : queries) {
    std::this_thread::sleep_until(at);
    // The next time follows the plan and not the answers, so a slow bot does not slow the stream
    // down.
    at += step;
    std::string id;
    api.queueInlineQuery(text, 1001, &id);
    // Latency starts here for every way, unlike in analyse, where it starts at the getUpdates
    // answer; a webhook run has no such moment to start from.
    queued.emplace(id, Clock::now());
  }
  // The larger of the two configured delays counts four times: 50 ms adds 200 ms to the 30 s.
  const milliseconds patience = seconds(30) + milliseconds(std::max(opt.delayMs, opt.roundTripMs)) * 4;
  api.waitFor(ANSWER, queries.size(), patience);
  // Read before SIGTERM, since shutdown work should not count and /proc needs the process alive.
  const Cpu after = cpuOf(bot.pid());
  bot.signal(SIGTERM);
  Run r;
  r.clean = cleanExit(bot.waitForExit(seconds(10)));

  std::vector<double> latency;
  for (const auto& answer : api.requests(ANSWER)) {
    if (answer.status != 200) continue;
    const auto id = answer.params.find("inline_query_id");
    // An answer without an id and one with an unknown id both end up as queued.end() and are
    // skipped.
    const auto q = id == answer.params.end() ? queued.end() : queued.find(id->second);
    if (q == queued.end()) continue;
    latency.push_back(std::chrono::duration<double, std::milli>(answer.answered - q->second).count());
    queued.erase(q);  // a second answer to the same query counts once
  }
  std::sort(latency.begin(), latency.end());
  r.answered = latency.size();
  // Each query is counted at most once, so this can't drop below zero.
  r.lost = queries.size() - r.answered;
  r.medianMs = percentile(latency, 0.5);
  r.p99Ms = percentile(latency, 0.99);
  // 0.5 s of CPU over 1000 answers gives 500 µs; the max avoids a division by zero when nothing
  // was answered.
  r.cpuUs = (after.schedS - before.schedS) * 1e6 / static_cast<double>(std::max<size_t>(r.answered, 1));
  return r;
}

}  // namespace

// Makes the texts once and sends the same ones in all three runs, one after the other, so that the
// runs differ only in the way. Success needs every query answered and every bot stopped cleanly;
// latency and CPU are printed but not judged.
int webhook(const Options& opt) {
  const auto queries = texts(opt);
  const Run poll = measureWay(Way::POLL, opt, queries);
  const Run reply = measureWay(Way::REPLY, opt, queries);
  const Run calls = measureWay(Way::CALLS, opt, queries);
  std::printf("\nloadbench --webhook: %zu inline queries at %s a second, round trip %d ms on every request "
              "(a delivery's included), concurrency %zu\n\n",
              queries.size(), num(opt.rate, 0).c_str(), opt.roundTripMs, opt.concurrency);
  std::printf("  %-52s %14s %14s %14s\n", "", "long polling", "webhook reply", "webhook calls");
  auto line = [](const char* label, const std::string& a, const std::string& b, const std::string& c) {
    std::printf("  %s %14s %14s %14s\n", pad(label, 52).c_str(), a.c_str(), b.c_str(), c.c_str());
  };
  line("latency, query at the service to answer, p50 (ms)", num(poll.medianMs, 1), num(reply.medianMs, 1),
       num(calls.medianMs, 1));
  line("latency p99 (ms)", num(poll.p99Ms, 1), num(reply.p99Ms, 1), num(calls.p99Ms, 1));
  line("CPU per answer (µs, ns clock)", num(poll.cpuUs, 1), num(reply.cpuUs, 1), num(calls.cpuUs, 1));
  line("queries never answered", std::to_string(poll.lost), std::to_string(reply.lost), std::to_string(calls.lost));
  const bool ok = poll.lost + reply.lost + calls.lost == 0 && poll.clean && reply.clean && calls.clean;
  std::printf("\n  %s\n", ok ? "OK: every query answered, each bot stopped with status 0" : "FAILED: see the rows above");
  return ok ? 0 : 1;
}

}  // namespace loadbench
