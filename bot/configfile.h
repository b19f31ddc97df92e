#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

// A configuration that can't be used; the message never holds the token or the proxy's password.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A configuration is a few hundred bytes; a larger file is not one.
inline constexpr size_t MAX_CONFIG_BYTES = 1024 * 1024;

// The whole text of the configuration file at `path`, which the bot and quorvel-preview read alike: a
// ConfigError when it can't be opened or read, is not a regular file (a FIFO, a directory: named as
// such) or is larger than MAX_CONFIG_BYTES. Its open never waits.
std::string configText(const std::string& path);
