/*
 * Turns the raw head of an HTTP request into a RequestHead and reads the length that frames its
 * body. parseHead takes the request line first, then walks the header lines, and gives nothing at
 * the first malformed one, so a caller never sees a half-read head. The functions keep no state
 * between calls.
 */
#include "webhookrequest.h"

#include <algorithm>
#include <limits>

namespace {

// RFC 9110 token characters: what a method and a header name are made of.
bool isToken(std::string_view s) {
  // An empty name fails here, so a header line starting with a colon is refused.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

std::string_view trimmed(std::string_view s) {
  const size_t begin = s.find_first_not_of(" \t");
  // Without this return, an all-blank value would pass npos to substr, which throws.
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

bool readOnce(const std::string& name) {
  return name == "content-length" || name == "transfer-encoding" || name == "x-telegram-bot-api-secret-token" ||
         name == "connection" || name == "expect";
}

}  // namespace

std::optional<RequestHead> parseHead(std::string_view head) {
  RequestHead request;
  size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  const size_t firstSpace = line.find(' ');
  const size_t lastSpace = line.rfind(' ');
  // Equal positions mean a single space, so the version or the target is missing.
  if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return std::nullopt;
  request.method = std::string(line.substr(0, firstSpace));
  const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  const std::string_view version = line.substr(lastSpace + 1);
  // The target lies between the first and last space, so "POST /a b HTTP/1.1" yields "/a b" and is
  // refused for its inner blank.
  if (!isToken(request.method) || target.empty() || target.front() != '/' ||
      target.find_first_of(" \t") != std::string_view::npos)
    return std::nullopt;
  if (version == "HTTP/1.0")
    request.keepAlive = false;
  else if (version != "HTTP/1.1")
    return std::nullopt;
  request.path = std::string(target.substr(0, target.find('?')));

  // lineEnd is the cursor: it holds the break before the next field, and npos once the last line
  // is read.
  while (lineEnd != std::string_view::npos) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string_view field = head.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
    const size_t colon = field.find(':');
    // A name must follow the line break at once: a leading blank is the obsolete line folding.
    if (colon == std::string_view::npos || !isToken(field.substr(0, colon))) return std::nullopt;
    const std::string_view value = trimmed(field.substr(colon + 1));
    // Lines are split only at a full CRLF, so a lone CR or LF would otherwise stay inside the
    // value.
    if (value.find_first_of("\r\n") != std::string_view::npos || value.find('\0') != std::string_view::npos)
      return std::nullopt;
    const std::string name = lower(field.substr(0, colon));
    // For a name already present, emplace changes nothing and `at` points to the earlier entry,
    // which is extended below.
    const auto [at, added] = request.headers.emplace(name, value);
    if (added) continue;
    if (readOnce(name) && request.twice.empty()) request.twice = name;
    at->second.append(", ").append(value);
  }
  const auto connection = request.headers.find("connection");
  if (connection != request.headers.end()) {
    const std::string option = lower(connection->second);
    if (option == "close") request.keepAlive = false;
    if (option == "keep-alive") request.keepAlive = true;
  }
  return request;
}

std::optional<uint64_t> contentLength(std::string_view value) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so n never wraps: at 1844674407370955161 a further 5 still fits,
    // while a 6 gives the maximum, which the server's body limit then refuses.
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::numeric_limits<uint64_t>::max();
    n = n * 10 + digit;
  }
  return n;
}
