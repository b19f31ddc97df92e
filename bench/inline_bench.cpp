// The work of one inline answer before its request leaves: render every font and write the
// results into the JSON body.
#include <benchmark/benchmark.h>

#include "quorvel.h"

namespace {

std::string text(size_t bytes, bool cyrillic) {
  const std::string unit = cyrillic ? "Привет, мир " : "Hello world ";
  std::string out;
  while (out.size() < bytes) out += unit;
  out.resize(bytes);
  // Never end inside a character: drop a cut lead byte with its continuation bytes.
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80) != 0) {
    const bool lead = (static_cast<unsigned char>(out.back()) & 0xC0) == 0xC0;
    out.pop_back();
    if (lead) break;
  }
  return out;
}

void answerWork(benchmark::State& state, bool cyrillic) {
  const Quorvel bot;
  const std::string query = text(static_cast<size_t>(state.range(0)), cyrillic);
  for (auto _ : state) {
    std::string body = bot.answerBody("4000000000000000001", query);
    benchmark::DoNotOptimize(body);
  }
}

void BM_InlineAnswerAscii(benchmark::State& state) { answerWork(state, false); }
void BM_InlineAnswerCyrillic(benchmark::State& state) { answerWork(state, true); }

BENCHMARK(BM_InlineAnswerAscii)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InlineAnswerCyrillic)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
