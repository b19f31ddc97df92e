#pragma once

#include <string>

namespace TelegramAPI {

// The encoding of curl_easy_escape (RFC 3986): every byte but the unreserved characters becomes
// "%" and two uppercase hexadecimal digits.
std::string percentEncoded(const std::string& in);

}  // namespace TelegramAPI
