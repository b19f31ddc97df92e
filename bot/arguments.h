#pragma once

#include <optional>

// What the command line asks for: nothing (run the bot) or one option.
enum class Mode { RUN, CHECK, VERSION, HELP };

// Nothing for any other command line.
std::optional<Mode> modeOf(int argc, const char* const* argv);

// The text of --help; a wrong command line gets it on standard error.
extern const char* const USAGE;
