// What a log statement costs: nothing to speak of at a level no output takes (the client's DEBUG
// line per request under the journal's INFO), and the formatting and cleaning when one does.
#include <benchmark/benchmark.h>

#include <string>

#include "Log.h"

namespace {

// Takes INFO and worse and throws them away, so that only the library's own work is measured.
class Discard : public Log::Output {
 public:
  Discard() : Output(Log::INFO) {}
  void write(const Log::Line& line) override { benchmark::DoNotOptimize(line.whole.data()); }
};

void withDiscard(benchmark::State& state, Log::Level level, const std::string& text) {
  Log::addOutput(std::make_unique<Discard>());
  const Log::LeveledSink sink(level);
  for (auto _ : state) sink << "request called: answerInlineQuery " << text;
  Log::stop();
}

const std::string PLAIN = R"({"cache_time":604800,"inline_query_id":"400000)";
const std::string OUTSIDE = "Bad Gateway\n<0>\x1b[2J\xff " + PLAIN;

void BM_LineNobodyTakes(benchmark::State& state) { withDiscard(state, Log::DEBUG, PLAIN); }
void BM_LineTaken(benchmark::State& state) { withDiscard(state, Log::INFO, PLAIN); }
void BM_LineTakenWithControlCharacters(benchmark::State& state) { withDiscard(state, Log::INFO, OUTSIDE); }

BENCHMARK(BM_LineNobodyTakes);
BENCHMARK(BM_LineTaken);
BENCHMARK(BM_LineTakenWithControlCharacters);

}  // namespace
