/*
 * Maps the command line to a Mode and holds the help text; modeOf neither prints nor exits, so the
 * caller decides what an empty result leads to.
 */
#include "arguments.h"

#include <cstring>

const char* const USAGE =
    "Usage: quorvel [--check | --version | --help]\n"
    "Runs the Telegram inline bot in the current directory, which holds its config.json.\n"
    "  --check    read config.json, verify the token with the Bot API, print the settings in force\n"
    "             and exit as a start would: 0, 1 for a configuration or token to fix, 75 when\n"
    "             trying again later may succeed\n"
    "  --version  print the version and exit\n"
    "  --help     print this help and exit\n"
    "An option whose output can't be written (a full disk, a closed pipe) exits with 74.\n";

std::optional<Mode> modeOf(int argc, const char* const* argv) {
  if (argc <= 1) return Mode::RUN;
  // Two options are refused even if each is valid alone.
  if (argc > 2) return std::nullopt;
  // The whole word must match: "--check=1" falls through to the empty result.
  if (std::strcmp(argv[1], "--check") == 0) return Mode::CHECK;
  if (std::strcmp(argv[1], "--version") == 0) return Mode::VERSION;
  if (std::strcmp(argv[1], "--help") == 0) return Mode::HELP;
  return std::nullopt;
}
