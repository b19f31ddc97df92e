/*
 * Replaces the token first, then removes whatever stands before the last '@' of the host part.
 */
#include "shownaddress.h"

#include <algorithm>

std::string shownAddress(const std::string& address, const std::string& token) {
  std::string shown = address;
  // The whole token, then its secret part alone.
  const size_t colon = token.find(':');
  for (const std::string& secret : {token, colon == std::string::npos ? "" : token.substr(colon + 1)})
    if (!secret.empty())
      for (size_t at; (at = shown.find(secret)) != std::string::npos;) shown.replace(at, secret.size(), "<token>");
  const size_t scheme = shown.find("://");
  const size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t path = std::min(shown.find_first_of("/?#", host), shown.size());
  const size_t at = path == 0 ? std::string::npos : shown.rfind('@', path - 1);
  if (at == std::string::npos || at < host) return shown;
  return shown.substr(0, host) + shown.substr(at + 1) + " (its user name and password not shown)";
}
