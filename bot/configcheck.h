#pragma once

#include <string>

// Slips an operator makes in config.json that no service or proxy would ever accept: caught before
// the first request, each as a ConfigError that says what to fix and never shows the token.

// A bot token is the bot's number, a colon and letters, digits, "_" and "-": no blank or line
// break pasted with it.
void checkToken(const std::string& token);

// An address (telegram.baseurl, telegram.proxy) of printable ASCII only, its host in punycode,
// and no port 0. `key` names it in the message.
void checkAddress(const std::string& address, const char* key);
