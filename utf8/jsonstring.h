#pragma once

#include <string>
#include <string_view>

namespace utf8 {

// Appends `text` as a JSON string: quote, backslash and control characters escaped as the JSON
// library escapes them, everything else as it is (bytes that are not UTF-8 too: the service refuses
// them, as it would from any client).
void appendJsonString(std::string& out, std::string_view text);

}  // namespace utf8
