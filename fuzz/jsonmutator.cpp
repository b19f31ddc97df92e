// Mutations that know JSON's nesting, beside libFuzzer's own byte-wise ones, for the targets that read
// JSON. Byte-wise mutation seldom makes a value deeper, and an input is kept only for new coverage, which
// more of the same nesting does not give: a fault that needs thousands of levels (a reader that recurses)
// would never be reached. Half the mutations are libFuzzer's; the rest take the values of the input as
// they stand (strings, numbers, literals, bracketed values, found by the brackets alone) and put a copy
// of one value in place of another, or a value of another kind (null where a record is), or repeat the path from a value down to one inside it up to
// thousands of times, so that a reply to a reply becomes a chain of them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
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
  if (random() % 2 == 0) return LLVMFuzzerMutate(data, size, maxSize);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<Span> values = valuesOf(text, 4096);
  if (values.size() < 2) return LLVMFuzzerMutate(data, size, maxSize);
  const Span inner = values[random() % values.size()];
  std::string out;
  const auto kind = random() % 3;
  if (kind == 0) {
    out = copied(text, values[random() % values.size()], inner);
  } else if (kind == 1) {
    static const char* const others[] = {"null", "true", "0", "-1", "1.5", "\"\"", "[]", "{}"};
    const std::string_view other = others[random() % std::size(others)];
    out = std::string(text.substr(0, inner.begin)).append(other).append(text.substr(inner.end));
  } else {
    // A value that holds this one: after it in the list, as outer values come after inner ones.
    std::vector<Span> holders;
    for (const Span& v : values)
      if (v.begin <= inner.begin && inner.end <= v.end && v.end - v.begin > inner.end - inner.begin) holders.push_back(v);
    if (holders.empty()) return LLVMFuzzerMutate(data, size, maxSize);
    // As deep as the room allows a time in four, else 1 to 4096 times, each power of two as likely.
    const size_t times = random() % 4 == 0 ? maxSize : size_t{1} << (random() % 13);
    out = nested(text, holders[random() % holders.size()], inner, times, maxSize);
  }
  if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}
