/*
 * Sums up one run's part of an access log that may hold earlier runs: sizeOf is called before the
 * run, and its result tells readFrontLog where to start.
 */
#include "front.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace loadbench {

FrontLog readFrontLog(const std::string& path, uintmax_t from) {
  FrontLog log;
  std::ifstream in(path);
  in.seekg(static_cast<std::streamoff>(from));
  // Sets drop repeats: "7 HTTP/2.0" twice and "8 HTTP/1.1" once give 3 requests, 2 connections and
  // "HTTP/1.1+HTTP/2.0".
  std::set<std::string> connections, protocols;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string serial, protocol;
    if (!(fields >> serial >> protocol)) continue;
    ++log.requests;
    connections.insert(serial);
    protocols.insert(protocol);
  }
  log.connections = connections.size();
  for (const auto& p : protocols) log.protocols += (log.protocols.empty() ? "" : "+") + p;
  return log;
}

uintmax_t sizeOf(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  // A log that does not exist yet counts as empty, so reading starts at its beginning.
  return ec ? 0 : size;
}

}  // namespace loadbench
