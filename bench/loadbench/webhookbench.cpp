// The confined bot long-polling and then in webhook mode, answering in the delivery's reply and with calls
// of their own, under the same open-loop stream of inline queries: latency from the query's arrival at the
// service to its answer there, and CPU per answer. With --one-way-ms the bot and the service talk through
// relays that hold each direction that long, as a wire does; --round-trip-ms is the emulator's older model.
#include <signal.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <optional>
#include <unordered_map>

#include "botprocess.h"
#include "clients.h"
#include "freeport.h"
#include "measure.h"
#include "modes.h"
#include "outcome.h"
#include "procfs.h"
#include "querymix.h"
#include "relay.h"
#include "report.h"

namespace loadbench {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// REPLY and CALLS start the bot with the same webhook settings but for reply_in_response; POLL
// leaves the webhook out.
enum class Way { POLL, REPLY, CALLS };

struct Run {
  double relayMs = 0;  // a request's round trip through the relay to the service, with --one-way-ms
  size_t toService = 0, toBot = 0;  // connections opened through the relays during the stream
  double leastMs = 0, medianMs = 0, p99Ms = 0, cpuUs = 0;
  size_t answered = 0, lost = 0;
  bool clean = false;
};

// The least of a few getMe round trips through the relay, on a connection already open.
double roundTripMs(const Relay& relay, const emulator::BotApi& api) {
  httplib::Client client("127.0.0.1", relay.port());
  client.set_keep_alive(true);
  const std::string path = "/bot" + api.token() + "/getMe";
  if (!client.Get(path.c_str())) throw std::runtime_error("nothing came back through the relay");
  double least = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    if (!client.Get(path.c_str())) throw std::runtime_error("nothing came back through the relay");
    least = std::min(least, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return least;
}

Run measureWay(Way way, const Options& opt, const std::vector<std::string>& queries) {
  emulator::BotApi api(emulatorOptions(opt));
  api.start();
  applyDelay(api, opt);
  const milliseconds oneWay(opt.oneWayMs);
  std::optional<Relay> toService, toBot;
  Run r;
  if (oneWay.count() > 0) {
    toService.emplace(api.port(), oneWay);
    r.relayMs = roundTripMs(*toService, api);
  }
  const std::string base = toService ? "http://127.0.0.1:" + std::to_string(toService->port()) + "/bot" : api.baseUrl();
  BotProcess::Settings settings{api.token(), base, "", opt.botEnv};
  settings.telegramExtra["concurrency"] = opt.concurrency;
  settings.binary = opt.bot;
  if (way != Way::POLL) {
    const int port = freePort();
    settings.telegramExtra["webhook"] = {{"url", "https://bench.example/quorvel"},
                                         {"listen", "127.0.0.1:" + std::to_string(port)},
                                         {"secret", "loadbench-secret"},
                                         {"max_connections", std::min<size_t>(opt.concurrency, 100)},
                                         {"reply_in_response", way == Way::REPLY}};
    if (oneWay.count() > 0) toBot.emplace(port, oneWay);
    api.setWebhookTarget("http://127.0.0.1:" + std::to_string(toBot ? toBot->port() : port));
  }
  BotProcess bot(settings);
  bot.start();
  const bool ready = way == Way::POLL ? api.waitForPoll(seconds(30)) : api.waitFor("setWebhook", 1, seconds(30));
  if (!ready) throw std::runtime_error("the bot never got ready\n" + bot.console());

  std::unordered_map<std::string, Clock::time_point> queued;
  const Cpu before = cpuOf(bot.pid());
  const size_t serviceBefore = toService ? toService->connections() : 0, botBefore = toBot ? toBot->connections() : 0;
  const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / opt.rate));
  auto at = Clock::now();
  for (const std::string& text : queries) {
    std::this_thread::sleep_until(at);
    at += step;
    std::string id;
    const auto now = Clock::now();  // before: a deliverer may post the query before queueInlineQuery returns
    api.queueInlineQuery(text, 1001, &id);
    queued.emplace(id, now);
  }
  const milliseconds patience = seconds(30) + milliseconds(std::max({opt.delayMs, opt.roundTripMs, opt.oneWayMs})) * 4;
  api.waitFor(ANSWER, queries.size(), patience);
  const Cpu after = cpuOf(bot.pid());
  r.toService = toService ? toService->connections() - serviceBefore : 0;
  r.toBot = toBot ? toBot->connections() - botBefore : 0;
  bot.signal(SIGTERM);
  r.clean = cleanExit(bot.waitForExit(seconds(10)));

  std::vector<double> latency;
  for (const auto& answer : api.requests(ANSWER)) {
    if (answer.status != 200) continue;
    const auto id = answer.params.find("inline_query_id");
    const auto q = id == answer.params.end() ? queued.end() : queued.find(id->second);
    if (q == queued.end()) continue;
    // On a wire the answer is there when it arrives; the emulator's own model holds it before it counts.
    const auto there = oneWay.count() > 0 ? answer.arrived : answer.answered;
    latency.push_back(std::chrono::duration<double, std::milli>(there - q->second).count());
    queued.erase(q);  // a second answer to the same query counts once
  }
  std::sort(latency.begin(), latency.end());
  r.answered = latency.size();
  r.lost = queries.size() - r.answered;
  r.leastMs = latency.empty() ? 0 : latency.front();
  r.medianMs = percentile(latency, 0.5);
  r.p99Ms = percentile(latency, 0.99);
  r.cpuUs = (after.schedS - before.schedS) * 1e6 / static_cast<double>(std::max<size_t>(r.answered, 1));
  return r;
}

}  // namespace

int webhook(const Options& opt) {
  const auto queries = texts(opt);
  const Run poll = measureWay(Way::POLL, opt, queries);
  const Run reply = measureWay(Way::REPLY, opt, queries);
  const Run calls = measureWay(Way::CALLS, opt, queries);
  const std::string model =
      opt.oneWayMs > 0 ? std::to_string(opt.oneWayMs) + " ms each way on every byte between the bot and the service"
                       : "round trip " + std::to_string(opt.roundTripMs) + " ms on every request (a delivery's included)";
  std::printf("\nloadbench --webhook: %zu inline queries at %s a second, %s, concurrency %zu\n\n", queries.size(),
              num(opt.rate, 0).c_str(), model.c_str(), opt.concurrency);
  std::printf("  %-52s %14s %14s %14s\n", "", "long polling", "webhook reply", "webhook calls");
  auto line = [](const char* label, const std::string& a, const std::string& b, const std::string& c) {
    std::printf("  %s %14s %14s %14s\n", pad(label, 52).c_str(), a.c_str(), b.c_str(), c.c_str());
  };
  if (opt.oneWayMs > 0)
    line("round trip through the relay, least of 5 (ms)", num(poll.relayMs, 1), num(reply.relayMs, 1),
         num(calls.relayMs, 1));
  line("latency, query at the service to answer, least (ms)", num(poll.leastMs, 1), num(reply.leastMs, 1),
       num(calls.leastMs, 1));
  line("latency p50 (ms)", num(poll.medianMs, 1), num(reply.medianMs, 1), num(calls.medianMs, 1));
  line("latency p99 (ms)", num(poll.p99Ms, 1), num(reply.p99Ms, 1), num(calls.p99Ms, 1));
  line("CPU per answer (µs, ns clock)", num(poll.cpuUs, 1), num(reply.cpuUs, 1), num(calls.cpuUs, 1));
  if (opt.oneWayMs > 0) {
    auto opened = [](const Run& r) { return std::to_string(r.toService) + " / " + std::to_string(r.toBot); };
    line("connections opened, to the service / to the bot", opened(poll), opened(reply), opened(calls));
  }
  line("queries never answered", std::to_string(poll.lost), std::to_string(reply.lost), std::to_string(calls.lost));
  bool ok = poll.lost + reply.lost + calls.lost == 0 && poll.clean && reply.clean && calls.clean;
  if (opt.oneWayMs > 0) {
    // A wire that holds each direction one way: a request's round trip is twice that, and no answer can be
    // there sooner than the query's way to the bot and the answer's way back.
    const double twice = 2.0 * opt.oneWayMs;
    for (const Run* r : {&poll, &reply, &calls}) {
      if (r->relayMs < twice || r->relayMs >= 1.5 * twice) {
        std::printf("\n  FAILED: a round trip through the relay took %s ms, not about %s\n", num(r->relayMs, 1).c_str(),
                    num(twice, 0).c_str());
        ok = false;
      }
      if (r->leastMs < twice) {
        std::printf("\n  FAILED: an answer was there %s ms after its query, sooner than a round trip\n",
                    num(r->leastMs, 1).c_str());
        ok = false;
      }
    }
  }
  std::printf("\n  %s\n", ok ? "OK: every query answered, each bot stopped with status 0" : "FAILED: see the rows above");
  return ok ? 0 : 1;
}

}  // namespace loadbench
