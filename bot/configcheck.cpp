/*
 * Checks a token and an address purely as text, throwing a ConfigError at the first slip.
 * checkToken looks for blanks before the token's shape, so that the message names the more exact
 * slip; checkAddress finds the host once with authorityOf and uses its bounds for both the host's
 * characters and the port.
 */
#include "configcheck.h"

#include <algorithm>

#include "config.h"
#include "jsonexcerpt.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool tokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

[[noreturn]] void badToken(const std::string& what) {
  throw ConfigError("config.json: telegram.apikey " + what +
                    "; a bot token is the bot's number, a colon and letters, digits, \"_\" and \"-\", "
                    "as @BotFather gives it");
}

// Where the host (with its port) stands in an address: after the scheme and any user:password@,
// up to the path.
struct Authority {
  size_t from, to;  // the host and port; [from, to)
};

// In user:pw@host:8080/x the end is the slash at 17 and the start moves from 0 past the @ at 7 to
// 8. The search for @ runs backwards from the end, so one in the path is ignored and the last one
// before it counts.
Authority authorityOf(const std::string& address) {
  const size_t scheme = address.find("://");
  size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t to = std::min(address.find_first_of("/?#", from), address.size());
  const size_t at = address.rfind('@', to == 0 ? 0 : to - 1);
  if (at != std::string::npos && at >= from) from = at + 1;
  return {from, to};
}

// The host without its port.
std::string hostName(const std::string& address, Authority host) {
  std::string name = address.substr(host.from, host.to - host.from);
  const size_t colon = name.rfind(':');
  // A ] after the last colon means that the colon is part of an IPv6 address: [::1] stays whole,
  // [::1]:80 loses its port.
  if (colon != std::string::npos && name.find(']', colon) == std::string::npos) name.resize(colon);
  return name;
}

}  // namespace

// The token must not be empty, as front and back are read at once; parseConfig refuses an empty
// one beforehand.
void checkToken(const std::string& token) {
  if (blank(token.front()) || blank(token.back()))
    badToken(std::string(blank(token.back()) ? "ends" : "starts") +
             " with a blank or a line break (pasted with it?): remove it");
  if (std::any_of(token.begin(), token.end(), blank)) badToken("holds a blank");
  const size_t colon = token.find(':');
  const bool number = colon != std::string::npos && colon > 0 &&
                      std::all_of(token.begin(), token.begin() + static_cast<long>(colon),
                                  [](char c) { return c >= '0' && c <= '9'; });
  if (!number || colon + 1 == token.size()) badToken("is not a bot token");
  // The split is at the first colon, so a second one, as in 12:ab:c, is refused here.
  if (!std::all_of(token.begin() + static_cast<long>(colon) + 1, token.end(), tokenCharacter))
    badToken("holds a character a bot token can't have");
}

void checkAddress(const std::string& address, const char* key) {
  const std::string name = std::string("config.json: telegram.") + key;
  // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
  // control characters.
  const auto control = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; };
  if (std::any_of(address.begin(), address.end(), control))
    throw ConfigError(name + " holds a blank or a control character (a line break pasted with it?): remove it");
  const Authority host = authorityOf(address);
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  // The host is tested before the whole address because its remedy differs: punycode, not
  // percent-encoding.
  if (!std::all_of(address.begin() + static_cast<long>(host.from), address.begin() + static_cast<long>(host.to),
                   ascii))
    throw ConfigError(name + ": the host " + stringExcerpt(hostName(address, host)) +
                      " is not ASCII; write it in its punycode form (xn--...), as \"idn2 HOST\" prints it");
  if (!std::all_of(address.begin(), address.end(), ascii))
    throw ConfigError(name + " holds characters that are not ASCII; percent-encode them (%D0%B1...)");
  // A port after the host (not inside an IPv6 address's brackets); libcurl takes 0 and fails to
  // connect, which looks like a service that may come back.
  const size_t colon = address.rfind(':', host.to == 0 ? 0 : host.to - 1);
  // Nothing to check when the last colon is the scheme's, before the host, or inside brackets.
  if (colon == std::string::npos || colon < host.from || address.find(']', colon) < host.to) return;
  const std::string port = address.substr(colon + 1, host.to - colon - 1);
  // all_of is true of an empty port, hence the first test; 0 and 000 are refused, 080 passes.
  if (!port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c == '0'; }))
    throw ConfigError(name + " names port 0; a port is a number from 1 to 65535");
}
