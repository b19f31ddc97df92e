#include "replacefont.h"

#include <algorithm>
#include <cstring>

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

}  // namespace

ReplaceFont::ReplaceFont(const std::string& name, const std::string* table) : name(name), table(table) {}

void ReplaceFont::applyFont(const std::string& text, std::string& out, size_t limit) const {
  out.reserve(std::min(text.size(), limit) * 2);
  // Written through a pointer into the reserved room, since an append per letter
  // costs several times the copy; the string doubles when an entry doesn't fit.
  out.resize(out.capacity());
  char* base = out.data();
  // Where the next entry leaves the copy loop: the end of the room, or the limit when that comes
  // first, so that the loop itself tests one bound.
  std::size_t bound = std::min(out.size(), limit);
  std::size_t used = 0;
  for (const char c : text) {
    const char* src = &c;
    std::size_t n = 1;
    if (c >= 'a' && c <= 'z') {
      src = table[c - 'a'].data();
      n = table[c - 'a'].size();
    } else if (c >= 'A' && c <= 'Z') {
      src = table[26 + (c - 'A')].data();
      n = table[26 + (c - 'A')].size();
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

const std::string& ReplaceFont::getName() const { return name; }

bool ReplaceFont::canApply(const std::string&) const { return true; }
