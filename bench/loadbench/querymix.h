// The inline queries every run sends, as users type them.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace loadbench {

// 30 % of 1-8 bytes, 50 % of 9-64, 20 % of 65-256; a quarter non-ASCII. Lengths are in bytes and
// a character is never cut: what does not fit is filled with ASCII letters.
class QueryMix {
 public:
  explicit QueryMix(uint64_t seed) : rng(seed) {}
  std::string next();

 private:
  size_t pick(size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng); }

  std::mt19937_64 rng;
  std::uniform_real_distribution<double> unit{0.0, 1.0};
};

// The texts of one run: --queries of them, or --rate a second for the --stream seconds.
struct Options;
std::vector<std::string> texts(const Options& opt);

}  // namespace loadbench
