// The real, confined bot under a stream of inline queries against the in-process emulator, side by side
// with a baseline client that makes the same HTTP requests with no work of its own.
//
//   loadbench [--queries N] [--window W] [--delay-ms D] [--seed S]   throughput, CPU, memory, latency
//   loadbench --stream SECONDS --rate R [--delay-ms D]                open loop: R queries a second, latency
//   loadbench --idle SECONDS                                          CPU while long-polling with nothing to do
//   loadbench --soak SECONDS [--rate R]                               steady stream with faults on getUpdates
//   any mode: [--concurrency C] (telegram.concurrency of the bot, and the baseline's) [--https]
//
// --delay-ms holds each answerInlineQuery that long, as a round trip to the real service would.
// Exit status 1 when an answer was refused or lost, or the bot did not stop cleanly.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "botprocess.h"
#include "emulator.h"
#include "telegram/inlinequery.h"
#include "telegram/manager.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
// These two names select the records in analyse and serve as keys for the emulator's delays,
// faults and waits. The baseline also passes ANSWER to its own request, so both clients are
// counted under the same name.
const std::string ANSWER = "answerInlineQuery";
const std::string POLL = "getUpdates";

// The mode follows from which duration is above zero: main tests soakS, then idleS, and otherwise
// runs the load, where streamS above zero switches from the window to the open loop.
struct Options {
  size_t queries = 3000;
  size_t window = 32;
  int delayMs = 0;
  int idleS = 0;
  int soakS = 0;
  int streamS = 0;
  double rate = 20;  // queries per second in the soak and the stream
  size_t concurrency = 32;
  bool https = false;
  uint64_t seed = 20240611;
  std::vector<std::string> botEnv = {"PATH=/usr/bin:/bin"};  // the bot's whole environment
};

// Global because Bot, Baseline and emulatorOptions read it without being handed it, so main must
// fill it before any of them is built. The baseline child never fills it and gets its concurrency
// from its arguments.
Options options;

// ---------------------------------------------------------------- the query mix

// 30 % of 1-8 bytes, 50 % of 9-64, 20 % of 65-256; a quarter non-ASCII. Lengths are in bytes and
// a character is never cut: what does not fit is filled with ASCII letters.
class QueryMix {
 public:
  // The seed alone fixes the sequence of texts, so a run can be repeated with the same queries.
  explicit QueryMix(uint64_t seed) : rng(seed) {}

  std::string next() {
    const double cls = unit(rng);
    // One draw picks the length class: 0.25 gives 1-8 bytes, 0.3 already falls in 9-64, and 0.8 in
    // 65-256.
    size_t bytes = cls < 0.3 ? pick(1, 8) : cls < 0.8 ? pick(9, 64) : pick(65, 256);
    const bool foreign = unit(rng) < 0.25;
    // No character outside ASCII fits in one byte, so a foreign text gets at least two. A
    // four-byte emoji still does not fit in two, and such a text ends up as plain letters.
    if (foreign && bytes < 2) bytes = 2;
    const std::vector<std::string>& script = foreign ? SCRIPTS[pick(0, SCRIPTS.size() - 1)] : ASCII;
    std::string out;
    while (out.size() < bytes) {
      const bool space = !out.empty() && out.back() != ' ' && unit(rng) < 0.15;
      const std::string& c = space ? SPACE : script[pick(0, script.size() - 1)];
      // The one-byte fallback makes the loop end at exactly the wanted length. With 10 bytes
      // wanted and 9 written, a two-byte Cyrillic letter would reach 11, so an ASCII letter is
      // taken instead.
      out += out.size() + c.size() <= bytes ? c : LETTERS[pick(0, LETTERS.size() - 1)];
    }
    // One byte replaces one byte, so the length class still holds. The length is at least 1, so
    // back() has a character to read.
    if (out.back() == ' ') out.back() = 'z';  // the bot answers the text as typed; keep it non-blank at both ends
    return out;
  }

 private:
  // Both ends are included, which is why callers pass size() - 1. An empty list would wrap that to
  // a huge number, so the lists must never be empty.
  size_t pick(size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng); }

  // Cuts a string into code points. Continuation bytes have the top bits 10, so the inner loop
  // takes them along with their lead byte, and the terminating zero does not match, which stops it
  // at the end of the string.
  static std::vector<std::string> split(const char* utf8) {
    std::vector<std::string> chars;
    for (const char* p = utf8; *p;) {
      size_t n = 1;
      while ((static_cast<unsigned char>(p[n]) & 0xC0) == 0x80) ++n;
      chars.emplace_back(p, n);
      p += n;
    }
    return chars;
  }

  inline static const std::string SPACE = " ";
  inline static const std::vector<std::string> LETTERS = split("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  inline static const std::vector<std::string> ASCII =
      split("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,!?-'():;\"\\/@#&*+=");
  inline static const std::vector<std::vector<std::string>> SCRIPTS = {
      split("абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЭЮЯ"),
      split("αβγδεζηθικλμνξοπρστυφχψωΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ"),
      split("😀😂😍🚀🎉👍🔥🌍🍕🐱✨❤️"),
      split("Hello мир γειά 漢字 ñandú café 😀 straße"),
  };

  // Every draw for length, script, spaces and characters comes from this one engine in order.
  // Adding or removing a draw changes all later texts for the same seed.
  std::mt19937_64 rng;
  std::uniform_real_distribution<double> unit{0.0, 1.0};
};

// ---------------------------------------------------------------- /proc

std::string readFile(const std::string& path) {
  // Reads to the end of the stream and does not ask for a size, because files in /proc report a
  // size of zero. A file that cannot be opened gives an empty string, which the callers below turn
  // into zeros.
  std::ifstream in(path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Totals since the process started, not rates. Callers take one snapshot before and one after the
// work and subtract them.
struct Cpu {
  double userS = 0, systemS = 0;
  double statS = 0;   // utime + stime of /proc/<pid>/stat (clock ticks)
  double schedS = 0;  // sum of the threads' /proc/<pid>/task/*/schedstat (nanoseconds)
};

Cpu cpuOf(pid_t pid) {
  Cpu cpu;
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = readFile(proc + "/stat");
  // The second field is the program name in parentheses and may itself hold blanks or parentheses,
  // so only the last ')' surely ends it. Splitting the whole line at blanks could shift all later
  // fields.
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return cpu;
  std::istringstream fields(stat.substr(paren + 2));
  std::vector<std::string> f;
  for (std::string s; fields >> s;) f.push_back(s);
  if (f.size() < 13) return cpu;
  // The list starts at field 3 of the stat line, so f[11] is field 14, utime, and f[12] is field
  // 15, stime. At 100 ticks a second, 250 ticks become 2.5 s.
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  cpu.userS = std::stod(f[11]) / tick;
  cpu.systemS = std::stod(f[12]) / tick;
  cpu.statS = cpu.userS + cpu.systemS;
  std::error_code ec;
  // The error code keeps a vanished process from throwing here: the iterator is then at its end at
  // once. Only threads that still exist are listed, so the time of ended ones is in statS but not
  // in schedS.
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ec)) {
    std::istringstream sched(readFile(task.path() / "schedstat"));
    double ns = 0;
    // The first number in schedstat is the time spent on a CPU in nanoseconds. A thread that ended
    // since the listing gives an empty read and adds nothing.
    if (sched >> ns) cpu.schedS += ns / 1e9;
  }
  return cpu;
}

// A "VmHWM:"-style line of /proc/<pid>/status in KiB, 0 when absent.
long statusKb(pid_t pid, const std::string& key) {
  // The colon is part of the match, so a key cannot hit a longer name that begins the same way.
  // atol skips the padding before the number and stops at the unit after it.
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return 0;
}

// The proportional set size: shared library pages count by the share of their users, unlike VmHWM.
long pssKb(pid_t pid) {
  // The kernel sums all mappings in smaps_rollup, so one line is enough. Matching "Pss:" with its
  // colon passes over its variants such as "Pss_Anon:".
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

// ---------------------------------------------------------------- the clients

// The process under load: the confined bot, or the baseline client.
class Client {
 public:
  // measure destroys its client through a pointer to this base, so the destructor must be virtual
  // for the child process to be cleaned up.
  virtual ~Client() = default;
  virtual pid_t pid() const = 0;
  // Not const, since asking may collect the exit status of the child, which the system hands out
  // only once.
  virtual bool running() = 0;
  // Stops it with a signal; the wait status, or nothing when it did not end.
  virtual std::optional<int> stop() = 0;
  // Empty for the baseline, which inherits this process's standard error and so writes its
  // messages there directly.
  virtual std::string console() const { return {}; }
};

class Bot : public Client {
 public:
  explicit Bot(const emulator::BotApi& api) : process(settings(api)) { process.start(); }
  pid_t pid() const override { return process.pid(); }
  // A wait of zero time makes this a plain check that does not block.
  bool running() override { return !process.waitForExit(milliseconds(0)); }
  std::optional<int> stop() override {
    process.signal(SIGINT);
    return process.waitForExit(seconds(10));
  }
  std::string console() const override { return process.console(); }

 private:
  // Static because it runs while the process member is being built. It takes the concurrency and
  // the environment from the global options, so those must be parsed by then.
  static BotProcess::Settings settings(const emulator::BotApi& api) {
    BotProcess::Settings s{api.token(), api.baseUrl(), api.caPem(), options.botEnv};
    s.telegramExtra["concurrency"] = options.concurrency;
    return s;
  }
  BotProcess process;
};

// The same binary in --baseline-client mode, exec'd so that its CPU and memory are its own.
class Baseline : public Client {
 public:
  // The parent's pid in the file name keeps two benchmarks running at once from overwriting each
  // other's certificate.
  Baseline(const emulator::BotApi& api, const std::string& bodies)
      : caFile(std::filesystem::temp_directory_path() / ("loadbench_ca_" + std::to_string(::getpid()) + ".pem")) {
    // The temporary stream closes at the end of this statement, so the certificate is fully on
    // disk before the child starts and reads it.
    if (!api.caPem().empty()) std::ofstream(caFile) << api.caPem();
    const std::string self = "/proc/self/exe";
    // The order and number of these entries are a contract with main, which accepts this mode only
    // with exactly seven arguments. Without a certificate an empty string therefore still takes
    // the last place.
    std::vector<std::string> args = {"loadbench",
                                     "--baseline-client",
                                     api.baseUrl(),
                                     api.token(),
                                     bodies,
                                     std::to_string(options.concurrency),
                                     api.caPem().empty() ? "" : caFile.string()};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change or go away before the
    // exec. All of it is built before the fork, because a child forked from a process with several
    // threads may only make async-signal-safe calls until it execs.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    // The child never leaves this block: either exec replaces it, or it ends with status 127
    // without running the parent's destructors and exit handlers.
    if (child == 0) {
      ::execv(self.c_str(), argv.data());
      ::_exit(127);
    }
  }
  // Without a status the child has not been collected, for instance when measure throws because no
  // poll came. It is then killed and waited for, so neither a running process nor a zombie stays
  // behind. With a status the pid may already belong to another process and is left alone.
  ~Baseline() override {
    if (!status) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    std::filesystem::remove(caFile);
  }
  pid_t pid() const override { return child; }
  // waitpid reports an ended child only once, so the status is kept and no further call is made
  // after that. Both stop and the destructor rely on the stored value.
  bool running() override {
    int ws = 0;
    if (!status && ::waitpid(child, &ws, WNOHANG) == child) status = ws;
    return !status;
  }
  std::optional<int> stop() override {
    ::kill(child, SIGTERM);
    // Each turn calls running(), which collects the child as soon as it has ended. After 10 s the
    // status may still be empty, and the caller then reports a client that did not stop.
    for (auto until = Clock::now() + seconds(10); running() && Clock::now() < until;)
      std::this_thread::sleep_for(milliseconds(10));
    return status;
  }

 private:
  std::filesystem::path caFile;
  pid_t child = -1;
  std::optional<int> status;
};

// ---------------------------------------------------------------- what the emulator recorded

struct Sent {
  // Filled in by the emulator when the query is queued. It is the key that ties the query to its
  // delivery and its answer.
  std::string id;
  std::string text;
};

struct Outcome {
  size_t answered = 0;       // distinct queries with a 200 answer
  size_t refused = 0;        // answers with another status
  size_t neverAnswered = 0;  // sent queries without a 200 answer
  // getUpdates answer out -> answerInlineQuery answered: what the user waits for, the service's time included
  std::vector<double> latencyMs;
  // Stays at the clock's epoch when nothing was answered, and measure then gets no positive
  // elapsed time and reports a rate of 0.
  Clock::time_point lastAnswer{};
  // Counts every recorded getUpdates, also those that ended in a fault.
  size_t polls = 0;
  double bodyBytes = 0;  // mean answerInlineQuery body
};

// Reads the recorded getUpdates answers and answers. `bodies` (when given) gets each text's answer body
// after the query id: "&results=...".
Outcome analyse(const emulator::BotApi& api, const std::vector<Sent>& sent,
                std::unordered_map<std::string, std::string>* bodies = nullptr) {
  Outcome o;
  std::unordered_map<std::string, Clock::time_point> delivered;
  for (const auto& poll : api.requests(POLL)) {
    ++o.polls;
    if (poll.status != 200) continue;
    // With exceptions off, a body that is not JSON gives a discarded value that is not an object,
    // so the next line skips it. The soak injects such bodies with status 200.
    const auto doc = emulator::json::parse(poll.answer, nullptr, false);
    if (!doc.is_object() || !doc.contains("result") || !doc["result"].is_array()) continue;
    for (const auto& update : doc["result"]) {
      if (!update.contains("inline_query")) continue;
      // emplace keeps the first delivery of an id. If an update is handed out again, the latency
      // still counts from the first time.
      delivered.emplace(update["inline_query"]["id"].get<std::string>(), poll.answered);
    }
  }
  std::unordered_map<std::string, Clock::time_point> answered;
  const auto answers = api.requests(ANSWER);
  for (const auto& a : answers) {
    // Adds each body's share of the mean, refused answers included: bodies of 100 and 300 bytes
    // add 50 and 150 and give 200.
    o.bodyBytes += static_cast<double>(a.body.size()) / static_cast<double>(std::max<size_t>(answers.size(), 1));
    if (a.status != 200) {
      ++o.refused;
      continue;
    }
    const auto id = a.params.find("inline_query_id");
    if (id == a.params.end()) continue;
    // Only the first accepted answer to an id sets its time, and a repeated one changes nothing.
    // The maximum is taken so that the result does not depend on the order of the records.
    if (answered.emplace(id->second, a.answered).second) o.lastAnswer = std::max(o.lastAnswer, a.answered);
  }
  // Holds pointers into sent, which stays unchanged for the whole call, so the texts are not
  // copied.
  std::unordered_map<std::string, const std::string*> textOf;
  if (bodies) {
    for (const auto& s : sent) textOf.emplace(s.id, &s.text);
    for (const auto& a : answers) {
      const auto id = a.params.find("inline_query_id");
      // The first '&' ends the query id, so what is kept begins with '&' and the baseline can put
      // its own id in front. This needs the id to be the first parameter of the body. For equal
      // texts the first body is kept.
      const size_t rest = a.body.find('&');
      if (a.status == 200 && id != a.params.end() && rest != std::string::npos && textOf.count(id->second))
        bodies->emplace(*textOf[id->second], a.body.substr(rest));
    }
  }
  // Goes through the sent queries and not the answers, so an answer to an unknown id cannot raise
  // the count. A query whose delivery was not found counts as answered but adds no latency.
  for (const auto& s : sent) {
    const auto a = answered.find(s.id);
    if (a == answered.end()) {
      ++o.neverAnswered;
      continue;
    }
    ++o.answered;
    if (const auto d = delivered.find(s.id); d != delivered.end())
      o.latencyMs.push_back(std::chrono::duration<double, std::milli>(a->second - d->second).count());
  }
  // percentile reads by position and needs this order.
  std::sort(o.latencyMs.begin(), o.latencyMs.end());
  return o;
}

// Takes the nearest rank and does not interpolate: of 5 values the median has rank ceil(2.5) = 3,
// index 2, and of 50 values p99 has rank 50, the largest. An empty list gives NAN, which is
// printed as such.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return NAN;
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

// An empty status means the client outlived its signal, so it fails here just like death by a
// signal or a non-zero exit.
bool cleanExit(const std::optional<int>& status) { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }

std::string describeExit(const std::optional<int>& status) {
  if (!status) return "still running after the signal";
  if (WIFEXITED(*status)) return "exit status " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return std::string("killed by ") + strsignal(WTERMSIG(*status));
  return "wait status " + std::to_string(*status);
}

emulator::Options emulatorOptions() {
  emulator::Options o;
  // The records are held in this process and so do not add to the memory measured for the client.
  o.maxRecorded = 0;  // every request is needed for the figures
  o.https = options.https;
  return o;
}

// ---------------------------------------------------------------- one measured run

struct Figures {
  // The CPU figures are microseconds per answered query, not totals, so runs with different
  // numbers of answers can be compared.
  double perSecond = 0, cpuUs = 0, userUs = 0, systemUs = 0, cpuSchedUs = 0, hwmMiB = 0, pssMiB = 0, medianMs = 0,
         p99Ms = 0;
  size_t answered = 0, refused = 0, neverAnswered = 0, polls = 0;
  double bodyBytes = 0;
  std::string exit;
  bool clean = false;
};

std::vector<std::string> texts(const Options& opt) {
  QueryMix mix(opt.seed);
  // A stream gets as many texts as it will send: 20 a second for 10 s makes 200. The product is
  // rounded down.
  std::vector<std::string> out(opt.streamS > 0 ? static_cast<size_t>(opt.rate * opt.streamS) : opt.queries);
  for (auto& t : out) t = mix.next();
  return out;
}

// Keeps `window` queries outstanding until all are sent, or with a stream sends `rate` a second for
// its seconds, then waits for the last answers.
Figures measure(bool baseline, const Options& opt, const std::vector<std::string>& queries,
                const std::string& bodiesFile, std::unordered_map<std::string, std::string>* bodies) {
  // Declared before the client, so it is destroyed after it and the client never outlives its
  // server, also when an exception leaves this function.
  emulator::BotApi api(emulatorOptions());
  api.start();
  api.setDelay(milliseconds(opt.delayMs), ANSWER);
  std::unique_ptr<Client> client;
  if (baseline)
    client = std::make_unique<Baseline>(api, bodiesFile);
  else
    client = std::make_unique<Bot>(api);
  // The first poll shows that the client is up. The CPU snapshot and the clock start only after
  // it, so start-up is not charged to the queries.
  if (!api.waitForPoll(seconds(30))) throw std::runtime_error("the client never polled\n" + client->console());

  Figures f;
  std::vector<Sent> sent;
  sent.reserve(queries.size());
  const Cpu before = cpuOf(client->pid());
  const auto t0 = Clock::now();
  // The patience grows with the delay, in case answers come one after another. With 100 ms and a
  // window of 32 it is 30 s + 100 ms * 34 * 2 = 36.8 s.
  const milliseconds stuck = seconds(30) + milliseconds(opt.delayMs) * static_cast<long>(opt.window + 2) * 2;
  if (opt.streamS > 0) {
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / opt.rate));
    // Each send time is the previous planned time plus the step, not the current time plus the
    // step. A late wake-up is thus caught up and the rate holds, however slowly the client
    // answers.
    for (auto at = t0; sent.size() < queries.size(); at += step) {
      std::this_thread::sleep_until(at);
      // The number already sent is also the index of the next text, here and in the window loop.
      Sent s{{}, queries[sent.size()]};
      api.queueInlineQuery(s.text, 1001, &s.id);
      sent.push_back(std::move(s));
    }
  }
  // Does nothing after a stream, which has already sent everything.
  while (sent.size() < queries.size()) {
    const size_t done = api.count(ANSWER);
    while (sent.size() < queries.size() && sent.size() - done < opt.window) {
      Sent s{{}, queries[sent.size()]};
      api.queueInlineQuery(s.text, 1001, &s.id);
      sent.push_back(std::move(s));
    }
    // Waits for just one more answer than was counted, then tops the window up again. When nothing
    // comes in time the loop gives up, and the unsent texts are counted as never answered below.
    if (sent.size() == queries.size() || !api.waitFor(ANSWER, done + 1, stuck)) break;
  }
  // The result is not checked, because analyse finds the missing answers itself.
  api.waitFor(ANSWER, sent.size(), stuck);
  // The snapshots must come before the stop: the entries in /proc vanish with the process, and the
  // cost of shutting down is not part of answering.
  const Cpu after = cpuOf(client->pid());
  f.hwmMiB = static_cast<double>(statusKb(client->pid(), "VmHWM")) / 1024.0;
  f.pssMiB = static_cast<double>(pssKb(client->pid())) / 1024.0;
  const auto status = client->stop();
  f.clean = cleanExit(status);
  f.exit = describeExit(status);

  const Outcome o = analyse(api, sent, bodies);
  f.answered = o.answered;
  f.refused = o.refused;
  // Texts that were never sent because the loop gave up are added, so a stalled client cannot look
  // complete.
  f.neverAnswered = o.neverAnswered + (queries.size() - sent.size());
  f.polls = o.polls;
  f.bodyBytes = o.bodyBytes;
  // Ends at the last answer and not at the current time, so the wait for missing answers and the
  // stop do not lower the rate.
  const double elapsed = std::chrono::duration<double>(o.lastAnswer - t0).count();
  f.perSecond = elapsed > 0 ? static_cast<double>(o.answered) / elapsed : 0;
  // At least 1, so a run without answers does not divide by zero. As an example, 0.6 s of CPU over
  // 3000 answers is 200 µs each.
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

std::string share(double bot, double base) {
  // Gives the part of the bot's figure that is not transport: 250 against 100 yields 60 %. Written
  // as a negation so that NAN also gives an empty cell. A slower baseline gives a negative share.
  if (!(bot > 0)) return "";
  char out[32];
  std::snprintf(out, sizeof out, "%.0f %%", 100.0 * (bot - base) / bot);
  return out;
}

// printf pads bytes, not characters: "µ" would shift its row.
std::string pad(std::string s, size_t width) {
  // Counts the bytes that begin a character: "µs" has three bytes but two such, so it is padded by
  // two columns' worth. A text already at the width or beyond is left as it is.
  const size_t chars = static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  if (chars < width) s.append(width - chars, ' ');
  return s;
}

void row(const char* label, const std::string& bot, const std::string& base, const std::string& own = "") {
  std::printf("  %s %14s %14s %10s\n", pad(label, 40).c_str(), bot.c_str(), base.c_str(), own.c_str());
}

std::string num(double v, int decimals) {
  char out[32];
  std::snprintf(out, sizeof out, "%.*f", decimals, v);
  return out;
}

int load(const Options& opt) {
  // Both runs get this same list, so the two columns compare equal work.
  const auto queries = texts(opt);
  const auto bodiesFile = std::filesystem::temp_directory_path() / ("loadbench_" + std::to_string(::getpid()) + ".tsv");
  std::unordered_map<std::string, std::string> bodies;
  // The bot must run first, since its recorded answers are what the baseline sends back.
  const Figures bot = measure(false, opt, queries, "", &bodies);
  {
    // One line a text: its JSON string literal as the emulator writes it, a tab, the body after the query id.
    std::ofstream out(bodiesFile);
    // dump escapes a tab or line break inside the text, so the first raw tab is always the
    // separator. It throws on broken UTF-8, which the query mix avoids by never cutting a
    // character.
    for (const auto& [text, body] : bodies) out << emulator::json(text).dump() << '\t' << body << '\n';
  }
  const Figures base = measure(true, opt, queries, bodiesFile.string(), nullptr);
  std::filesystem::remove(bodiesFile);

  size_t bytes[3] = {0, 0, 0}, foreign = 0;
  for (const auto& q : queries) {
    ++bytes[q.size() <= 8 ? 0 : q.size() <= 64 ? 1 : 2];
    // Looks at the finished texts, so a foreign one that was filled with letters alone counts as
    // ASCII here.
    foreign += std::any_of(q.begin(), q.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
  }
  const std::string pace =
      opt.streamS > 0 ? "open loop at " + num(opt.rate, 0) + " a second for " + std::to_string(opt.streamS) + " s"
                      : "window " + std::to_string(opt.window);
  std::printf(
      "\nloadbench: %zu inline queries (%zu of 1-8 B, %zu of 9-64 B, %zu of 65-256 B; %zu non-ASCII), "
      "%s, answer delay %d ms, concurrency %zu, %s, seed %" PRIu64 "\n",
      queries.size(), bytes[0], bytes[1], bytes[2], foreign, pace.c_str(), opt.delayMs, opt.concurrency,
      opt.https ? "HTTPS" : "HTTP", opt.seed);
  std::printf("  mean answerInlineQuery body %.0f bytes; getUpdates calls: bot %zu, baseline %zu\n\n", bot.bodyBytes,
              bot.polls, base.polls);
  row("", "bot", "baseline", "bot share");
  row("answered queries per second", num(bot.perSecond, 0), num(base.perSecond, 0));
  row("time per answer (µs, 1/throughput)", num(1e6 / bot.perSecond, 1), num(1e6 / base.perSecond, 1),
      share(1e6 / bot.perSecond, 1e6 / base.perSecond));
  row("CPU per answered query (µs, stat)", num(bot.cpuUs, 1), num(base.cpuUs, 1));
  row("  user / system (µs, tick-sampled)", num(bot.userUs, 0) + " / " + num(bot.systemUs, 0),
      num(base.userUs, 0) + " / " + num(base.systemUs, 0));
  row("CPU per answered query (µs, ns clock)", num(bot.cpuSchedUs, 1), num(base.cpuSchedUs, 1));
  row("peak resident memory (MiB, VmHWM)", num(bot.hwmMiB, 2), num(base.hwmMiB, 2) + "*");
  row("proportional set size at the end (MiB)", num(bot.pssMiB, 2), num(base.pssMiB, 2) + "*");
  row("latency median (ms)", num(bot.medianMs, 3), num(base.medianMs, 3), share(bot.medianMs, base.medianMs));
  row("latency p99 (ms)", num(bot.p99Ms, 3), num(base.p99Ms, 3), share(bot.p99Ms, base.p99Ms));
  row("answers refused", std::to_string(bot.refused), std::to_string(base.refused));
  row("queries never answered", std::to_string(bot.neverAnswered), std::to_string(base.neverAnswered));
  row("stop", bot.exit, base.exit);
  std::printf("  * the baseline holds every answer body of the run in memory\n");
  // The exit status of the benchmark depends on both clients, since a baseline with gaps would
  // make the comparison meaningless. Speed plays no part in it.
  const bool ok = bot.refused == 0 && bot.neverAnswered == 0 && base.refused == 0 && base.neverAnswered == 0 &&
                  bot.clean && base.clean;
  std::printf("\n  %s\n",
              ok ? "OK: every query answered, none refused, both stopped with status 0" : "FAILED: see the rows above");
  return ok ? 0 : 1;
}

// ---------------------------------------------------------------- idle

int idle(const Options& opt) {
  emulator::BotApi api(emulatorOptions());
  api.start();
  Bot bot(api);
  if (!api.waitForPoll(seconds(30))) throw std::runtime_error("the bot never polled\n" + bot.console());
  // Polls made before the measured span are subtracted later, so only those within it are
  // reported.
  const size_t polls0 = api.requests(POLL).size();
  const Cpu before = cpuOf(bot.pid());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(seconds(opt.idleS));
  const Cpu after = cpuOf(bot.pid());
  // The real length of the sleep is used, as it can be longer than asked. 0.03 s of CPU in 60 s is
  // shown as 0.0500.
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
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
  return cleanExit(status) ? 0 : 1;
}

// ---------------------------------------------------------------- soak

enum FaultKind { HTML_502, NOT_JSON, REFUSED_500, TOO_MANY_429, CLOSE_EVERY, DELAY, FAULT_KINDS };
// Indexed by FaultKind, so the order must match the enumerators. A new kind goes before
// FAULT_KINDS, which is the count, and needs a name here and a case in the switch below.
const char* const FAULT_NAMES[FAULT_KINDS] = {
    "HTML 502 page", "body not JSON", "500 refusal", "429 retry_after 1", "close after every answer", "delay"};

int soak(const Options& opt) {
  emulator::BotApi api(emulatorOptions());
  api.start();
  Bot bot(api);
  if (!api.waitForPoll(seconds(30))) throw std::runtime_error("the bot never polled\n" + bot.console());

  const auto t0 = Clock::now();
  const auto end = t0 + seconds(opt.soakS);
  // Shared by both threads and the sampling loop. It ends the threads early when the bot has died,
  // and ends the fault thread when the producer is done.
  std::atomic<bool> stop{false};
  std::vector<Sent> sent;
  std::mutex sentMu;
  std::thread producer([&] {
    QueryMix mix(opt.seed);
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / opt.rate));
    // Keeps to a fixed timetable like the stream in measure, so the load does not ease off while
    // the bot recovers from a fault.
    for (auto at = Clock::now(); at < end && !stop; at += step) {
      std::this_thread::sleep_until(at);
      Sent s{{}, mix.next()};
      api.queueInlineQuery(s.text, 1001, &s.id);
      std::lock_guard lock(sentMu);
      sent.push_back(std::move(s));
    }
  });

  // Written only by the fault thread and read after it has been joined, so it needs no lock.
  size_t injected[FAULT_KINDS] = {};
  std::thread faults([&] {
    // A separate engine, because the producer draws from its own at the same time and engines are
    // not thread-safe. The changed seed gives it another sequence that is still fixed by the
    // option.
    std::mt19937_64 rng(opt.seed ^ 0x5eedf00dULL);
    auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Sleeps in slices of at most 100 ms, so a stop is noticed quickly and the join does not wait
    // out a whole pause.
    auto sleepFor = [&](milliseconds d) {
      for (const auto until = Clock::now() + d; !stop && Clock::now() < until;)
        std::this_thread::sleep_for(std::min<Clock::duration>(milliseconds(100), until - Clock::now()));
    };
    // The pause that follows is at most 12 s, so a fault begins with about 3 s or more left. A
    // soak of 15 s or less gets no faults at all.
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
      ++injected[kind];
      // The fault stands for 2 to 6 s and is cleared before the next round, so two kinds never
      // overlap.
      sleepFor(milliseconds(between(2000, 6000)));
      api.clearFaults();
    }
  });

  struct Sample {
    // The planned time in seconds since the start, not the moment of reading, so the samples fall
    // on exact multiples of ten.
    double at;
    long rssKb;
  };
  std::vector<Sample> samples;
  bool alive = true;
  // The first sample is at 10 s and one at the very end still counts, so 60 s give six. The loop
  // ends early when the bot dies.
  for (auto next = t0 + seconds(10); next <= end && alive; next += seconds(10)) {
    std::this_thread::sleep_until(next);
    alive = bot.running();
    if (alive) samples.push_back({std::chrono::duration<double>(next - t0).count(), statusKb(bot.pid(), "VmRSS")});
  }
  // A living bot leaves this false, so the producer runs to its planned end even when the last
  // sample came some seconds earlier. Only then is it set to true for the fault thread. Setting it
  // at once would cut off the last queries.
  stop = !alive;
  // From here on no other thread touches sent, so the code below reads it without the lock.
  producer.join();
  stop = true;
  faults.join();
  api.clearFaults();

  // Backoff after a fault is at most a few seconds; every query must still be answered.
  api.waitFor(ANSWER, sent.size(), seconds(120));
  // Asked again because the bot may have died while the last answers were awaited. A dead process
  // has no memory figures, so they become 0.
  alive = alive && bot.running();
  const long hwm = alive ? statusKb(bot.pid(), "VmHWM") : 0, rss = alive ? statusKb(bot.pid(), "VmRSS") : 0;
  const auto status = bot.stop();
  const Outcome o = analyse(api, sent);

  long minute = 0, laterPeak = 0;
  // The first sample at 60 s or later is the reference, which leaves the warm-up out, and the
  // later ones give the peak. A shorter soak has no reference and prints n/a.
  for (const auto& s : samples) {
    if (!minute && s.at >= 60)
      minute = s.rssKb;
    else if (minute)
      laterPeak = std::max(laterPeak, s.rssKb);
  }
  auto mib = [](long kb) { return num(static_cast<double>(kb) / 1024.0, 2); };
  // Compares the highest later value, the final one included, with the reference: 21000 KiB
  // against 20000 gives 0.05. Growth above 0.10 is shown in the report but does not fail the run.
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
  // Twelve samples to a line make each line two minutes.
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

// ---------------------------------------------------------------- the baseline client

volatile std::sig_atomic_t stopRequested = 0;

// Polls like the bot through the same client library and its asynchronous path, and answers every
// inline query with the body the bot sent for its text: the bot's transport without its work.
int baselineClient(const std::string& base, const std::string& token, const std::string& bodiesFile, size_t concurrency,
                   const std::string& caFile) {
  // A handler may do little more than set such a flag. The polling loop below looks at it and does
  // the actual stopping.
  std::signal(SIGTERM, [](int) { stopRequested = 1; });
  std::signal(SIGINT, [](int) { stopRequested = 1; });
  std::unordered_map<std::string, std::string> bodies;
  {
    std::ifstream in(bodiesFile);
    // Reads back what load wrote: the JSON literal up to the first tab is the text, and the rest
    // of the line is the body. Lines without a tab are skipped.
    for (std::string line; std::getline(in, line);)
      if (const size_t tab = line.find('\t'); tab != std::string::npos)
        bodies.emplace(emulator::json::parse(line.substr(0, tab)).get<std::string>(), line.substr(tab + 1));
  }
  TelegramAPI::Manager manager(token, base, caFile, concurrency);
  manager.setPollInterrupt([] { return stopRequested != 0; });
  // The handler refers to bodies, which is declared before the manager and so outlives it.
  manager.setInlineQueryHandler([&](TelegramAPI::Manager* m, TelegramAPI::InlineQuery& query) {
    const auto found = bodies.find(query.query);
    // Happens when the bot had no accepted answer for this text. The query then stays open, and
    // load counts it as never answered by the baseline.
    if (found == bodies.end()) {
      std::fprintf(stderr, "baseline: no answer body for %s\n", query.query.c_str());
      return true;
    }
    // The stored part starts with '&', so putting this run's own query id in front makes a
    // complete body again.
    m->requestAsync(ANSWER, "inline_query_id=" + m->escape(query.id) + found->second);
    return true;
  });
  // A failed poll is followed by a short pause, so an unreachable server does not make the loop
  // spin. The pause is skipped when the failure came with the stop.
  while (!stopRequested)
    if (!manager.getUpdates() && !stopRequested) std::this_thread::sleep_for(milliseconds(100));
  // Answers are sent asynchronously, so some may still be under way when the loop ends. They get
  // up to a second before the process exits.
  manager.finishTransfers(seconds(1));
  return 0;
}

// ---------------------------------------------------------------- options

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "%s\nusage: loadbench [--queries N] [--window W] [--delay-ms D] [--seed S]\n"
               "       loadbench --stream SECONDS --rate QUERIES_PER_SECOND [--delay-ms D] [--seed S]\n"
               "       loadbench --idle SECONDS\n"
               "       loadbench --soak SECONDS [--rate QUERIES_PER_SECOND] [--seed S]\n"
               "       any mode: [--concurrency C] [--https] [--bot-env NAME=VALUE]...\n"
               "       (--bot-env adds to the bot's environment)\n",
               why);
  // Status 2 sets a wrong command line apart from the 1 of a failed run.
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The one option without a value, so it must be handled before the check that a value follows.
    if (a == "--https") {
      o.https = true;
      continue;
    }
    if (i + 1 >= argc) usage(("missing value for " + a).c_str());
    const std::string v = argv[++i];
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    // Every other value must be a number with nothing after it and not below zero, while --bot-env
    // takes NAME=VALUE.
    if (a != "--bot-env" && (*end || x < 0)) usage(("not a number: " + v).c_str());
    // Fractions are cut off for the whole-number options. The window is at least 1, or nothing
    // would ever be sent, and the rate at least 0.1, since its inverse is the step between
    // queries.
    if (a == "--queries")
      o.queries = static_cast<size_t>(x);
    else if (a == "--window")
      o.window = std::max<size_t>(1, static_cast<size_t>(x));
    else if (a == "--delay-ms")
      o.delayMs = static_cast<int>(x);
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
    else if (a == "--bot-env")
      o.botEnv.push_back(v);  // e.g. GLIBC_TUNABLES=... for an experiment
    else
      usage(("unknown option " + a).c_str());
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before parse, which does not know this option and would end the process. The child
  // gets everything it needs from these arguments.
  if (argc == 7 && std::string(argv[1]) == "--baseline-client")
    return baselineClient(argv[2], argv[3], argv[4], std::stoul(argv[5]), argv[6]);
  options = parse(argc, argv);
  const Options& opt = options;
  // A client that never polls or a failed fork arrives here as an exception and ends with status
  // 1, like a run with lost answers.
  try {
    if (opt.soakS > 0) return soak(opt);
    if (opt.idleS > 0) return idle(opt);
    return load(opt);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "loadbench: %s\n", e.what());
    return 1;
  }
}
