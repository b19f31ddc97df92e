// What the front's access log says of a run: the connections the clients opened and what they spoke.
#pragma once

#include <cstdint>
#include <string>

namespace loadbench {

struct FrontLog {
  size_t requests = 0;
  size_t connections = 0;  // distinct connection serial numbers
  std::string protocols;   // e.g. "HTTP/2.0"; several joined by "+"
};

// The lines written after byte `from` of the log; each starts "<connection serial> <protocol> ".
FrontLog readFrontLog(const std::string& path, uintmax_t from);
uintmax_t sizeOf(const std::string& path);

}  // namespace loadbench
