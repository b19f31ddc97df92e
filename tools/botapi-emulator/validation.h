// What the service refuses before and inside a method: bodies and parameters, inline query results.
// Internal to the emulator.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "answer.h"

namespace emulator::detail {

constexpr size_t kMaxTextUnits = 4096;  // of a message text, in UTF-16 units

struct Part {
  std::string name, filename, content;
};

// Fills rec.form and rec.params from the body of media type `type` (or its multipart parts); returns the
// refusal for a body or parameter the service refuses as a whole.
std::optional<Answer> readParams(Request& rec, const std::string& type, const std::vector<Part>& parts);

// nullopt when the service takes this inline query result; `ids` gathers the ids of the answer so far.
std::optional<Answer> checkResult(const json& r, std::set<std::string>& ids);

}  // namespace emulator::detail
