// The bot's answers kept for the baseline to send again: one per text, in a file between the two processes.
#pragma once

#include <string>
#include <unordered_map>

namespace loadbench {

// An answer as sent for one text: its body around the query id, and its content type.
struct Replay {
  std::string contentType;
  std::string before, after;
};

using Replays = std::unordered_map<std::string, Replay>;  // by the query's text

// One line a text: its JSON string literal, then the three parts, separated by tabs (neither a form nor a
// JSON body holds a raw tab or newline).
void writeReplays(const std::string& path, const Replays& replays);
Replays readReplays(const std::string& path);

}  // namespace loadbench
