#include "replacefont.h"

#include <algorithm>
#include <cstring>

#include "characters.h"

namespace {

// Most entries are one character of up to four bytes; a libc call costs more than copying them.
void copyBytes(char* dst, const char* src, std::size_t n) {
  switch (n) {
    case 1:
      dst[0] = src[0];
      return;
    case 2:
      std::memcpy(dst, src, 2);
      return;
    case 3:
      std::memcpy(dst, src, 3);
      return;
    case 4:
      std::memcpy(dst, src, 4);
      return;
    default:
      std::memcpy(dst, src, n);
  }
}

// Every ASCII byte as a one-byte string of its own, for the entries that keep their character.
constexpr std::array<char, 128> ASCII = [] {
  std::array<char, 128> bytes{};
  for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>(b);
  return bytes;
}();

}  // namespace

ReplaceFont::ReplaceFont(const std::string& name, const std::string* table, const std::string* digits,
                         const std::vector<Symbol>& symbols, Order order)
    : name(name), order(order) {
  for (std::size_t b = 0; b < entries.size(); ++b) entries[b] = std::string_view(&ASCII[b], 1);
  for (std::size_t k = 0; k < 26; ++k) {
    entries['a' + k] = table[k];
    entries['A' + k] = table[26 + k];
  }
  if (digits)
    for (std::size_t k = 0; k < 10; ++k) entries['0' + k] = digits[k];
  for (const Symbol& symbol : symbols) entries[static_cast<unsigned char>(symbol.ascii) & 0x7F] = symbol.replacement;
}

void ReplaceFont::replace(const std::string& text, std::string& out, size_t limit) const {
  out.reserve(std::min(text.size(), limit) * 2);
  // Written through a pointer into the reserved room, since an append per letter
  // costs several times the copy; the string doubles when an entry doesn't fit.
  out.resize(out.capacity());
  char* base = out.data();
  // Where the next entry leaves the copy loop: the end of the room, or the limit when that comes
  // first, so that the loop itself tests one bound.
  std::size_t bound = std::min(out.size(), limit);
  std::size_t used = 0;
  for (const char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const char* src = &c;
    std::size_t n = 1;
    if (byte < entries.size()) {
      src = entries[byte].data();
      n = entries[byte].size();
    }
    if (used + n > bound) {
      if (used > limit) break;
      if (used + n > out.size()) {
        out.resize(std::max(out.size() * 2, used + n));
        base = out.data();
      }
      bound = std::min(out.size(), limit);
    }
    copyBytes(base + used, src, n);
    used += n;
  }
  out.resize(used);
}

void ReplaceFont::applyFont(const std::string& text, std::string& out, size_t limit) const {
  if (order == Order::FORWARD) return replace(text, out, limit);
  std::string forward;
  replace(text, forward, limit);
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < forward.size(); pos = characters::end(forward, pos)) starts.push_back(pos);
  out.reserve(forward.size());
  std::size_t stop = forward.size();
  for (auto start = starts.rbegin(); start != starts.rend(); ++start) {
    out.append(forward, *start, stop - *start);
    stop = *start;
  }
}

const std::string& ReplaceFont::getName() const { return name; }

bool ReplaceFont::canApply(const std::string&) const { return true; }

bool ReplaceFont::changes(const std::string& text, const std::string& rendered) const {
  return rendered != text && std::any_of(text.begin(), text.end(), [this](const char& c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte < entries.size() && entries[byte] != std::string_view(&c, 1);
         });
}
