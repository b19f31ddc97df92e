#pragma once

#include <optional>
#include <string>

#include "Log.h"

// The levels by the names config.json gives them: "fatal", "error", "warn", "note", "info",
// "debug", "trace".
std::optional<Log::Level> levelNamed(const std::string& name);
const char* levelName(Log::Level level);
// Every name, in order of severity, for a message: "fatal, error, ..., trace".
std::string levelNames();
