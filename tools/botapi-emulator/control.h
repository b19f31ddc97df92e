// The /control/ interface through which scripts drive a running emulator. Internal to the emulator.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "emulator.h"

namespace emulator::control {

// Answers one control request: `path` is what follows "/control/". Returns the HTTP status and a JSON body.
std::pair<int, std::string> handle(BotApi& api, const std::string& httpMethod, const std::string& path,
                                   const std::multimap<std::string, std::string>& query, const std::string& body);

json toJson(const Request& r);

}  // namespace emulator::control
