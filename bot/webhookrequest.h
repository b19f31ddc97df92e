#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The head of one HTTP/1.x request, as the front passes a delivery on.
struct RequestHead {
  std::string method;
  std::string path;  // the target without its query
  bool keepAlive = true;  // HTTP/1.1 without "Connection: close"
  std::map<std::string, std::string> headers;  // names in lower case; repeated values joined by ", "
  // The first header that the server reads (the length, the secret, the connection's options) and the
  // head gives twice, or empty: such a request is refused, as two lengths are how requests are smuggled
  // past a front.
  std::string twice;
};

// The head from its first byte up to, not including, the blank line; nothing when it is not HTTP/1.0 or
// 1.1 as RFC 9112 writes it.
std::optional<RequestHead> parseHead(std::string_view head);

// A Content-Length value; nothing when it is not a plain decimal number, UINT64_MAX past that.
std::optional<uint64_t> contentLength(std::string_view value);
