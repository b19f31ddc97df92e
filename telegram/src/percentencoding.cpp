/*
 * Escapes a string byte by byte through a table built at compile time, writing into a buffer sized
 * for the worst case and trimmed at the end.
 */
#include "percentencoding.h"

#include <array>

namespace TelegramAPI {

std::string percentEncoded(const std::string& in) {
  static constexpr auto UNRESERVED = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
      table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    return table;
  }();
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.resize(in.size() * 3);
  char* o = out.data();
  for (const char c : in) {
    // A negative char would index outside the table. The bytes C3 A9 become "%C3%A9".
    const auto b = static_cast<unsigned char>(c);
    if (UNRESERVED[b]) {
      *o++ = c;
    } else {
      o[0] = '%';
      o[1] = HEX[b >> 4];
      o[2] = HEX[b & 0x0F];
      o += 3;
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

}  // namespace TelegramAPI
