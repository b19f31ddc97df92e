// Mutations that know JSON's nesting, beside libFuzzer's own byte-wise ones, for the targets that read
// JSON. Byte-wise mutation seldom makes a value deeper, and an input is kept only for new coverage, which
// more of the same nesting does not give: a fault that needs thousands of levels (a reader that recurses)
// would never be reached. Three mutations in four are libFuzzer's; the rest take the values of the input as
// they stand (strings, numbers, literals, bracketed values, found by the brackets alone) and either put
// a copy of one value in place of another, or repeat the path from a value down to one inside it up to
// thousands of times, so that a reply to a reply becomes a chain of them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

struct Span {
  size_t begin, end;
};

// The input's values, inner before outer; at most `most` of them.
std::vector<Span> valuesOf(std::string_view s, size_t most) {
  std::vector<Span> values;
  std::vector<size_t> open;
  for (size_t i = 0; i < s.size() && values.size() < most;) {
    const char c = s[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
      if (j >= s.size()) break;
      values.push_back({i, j + 1});
      i = j + 1;
    } else if (c == '[' || c == '{') {
      open.push_back(i++);
    } else if (c == ']' || c == '}') {
      if (!open.empty()) {
        values.push_back({open.back(), i + 1});
        open.pop_back();
      }
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
      size_t j = i;
      while (j < s.size() && std::strchr(",:]} \t\r\n", s[j]) == nullptr) ++j;
      values.push_back({i, j});
      i = j;
    } else {
      ++i;
    }
  }
  return values;
}

// One value in place of another.
std::string copied(std::string_view s, Span from, Span to) {
  return std::string(s.substr(0, to.begin)).append(s.substr(from.begin, from.end - from.begin)).append(s.substr(to.end));
}

// The path from `outer` down to `inner` repeated `times` times, as many as fit in `room` bytes.
std::string nested(std::string_view s, Span outer, Span inner, size_t times, size_t room) {
  const std::string_view before = s.substr(outer.begin, inner.begin - outer.begin);
  const std::string_view after = s.substr(inner.end, outer.end - inner.end);
  const size_t path = before.size() + after.size();
  if (path == 0) return std::string(s);
  if (s.size() + times * path > room) times = s.size() < room ? (room - s.size()) / path : 0;
  std::string out(s.substr(0, outer.begin));
  for (size_t i = 0; i < times; ++i) out += before;
  out += s.substr(outer.begin, outer.end - outer.begin);
  for (size_t i = 0; i < times; ++i) out += after;
  return out.append(s.substr(outer.end));
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::minstd_rand random(seed);
  if (random() % 4 != 0) return LLVMFuzzerMutate(data, size, maxSize);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<Span> values = valuesOf(text, 4096);
  if (values.size() < 2) return LLVMFuzzerMutate(data, size, maxSize);
  const Span a = values[random() % values.size()], b = values[random() % values.size()];
  std::string out;
  if (random() % 2 == 0) {
    out = copied(text, a, b);
  } else {
    // The outer one of the two, if one holds the other; else a copy.
    const bool aHoldsB = a.begin <= b.begin && b.end <= a.end, bHoldsA = b.begin <= a.begin && a.end <= b.end;
    const size_t times = size_t{1} << (random() % 13);  // 1 to 4096, each power as likely
    if (aHoldsB)
      out = nested(text, a, b, times, maxSize);
    else if (bHoldsA)
      out = nested(text, b, a, times, maxSize);
    else
      out = copied(text, a, b);
  }
  if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}
