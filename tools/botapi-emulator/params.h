// Decoding of request parameters and the text measures the service applies. Internal to the emulator.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace emulator::detail {

using Params = std::map<std::string, std::string>;

// Form decoding: "+" is a blank, "%XX" a byte; a broken escape stays as written.
std::string formDecode(std::string_view in);
// Adds the pairs of an a=b&c=d text; an existing key keeps its first value.
void parseFormInto(std::string_view text, Params& out);
bool validUtf8(std::string_view s);
size_t utf16Length(std::string_view utf8);  // of valid UTF-8
bool isBlank(std::string_view s);
std::string lower(std::string_view s);
// The media type of a Content-Type value, lower case, without parameters.
std::string mediaType(std::string_view contentType);

}  // namespace emulator::detail
