// The DEBUG line of every call, synchronous or not, as it is handed over.
#pragma once

#include <string>

namespace TelegramAPI {

// "request called: ", the method path, one blank (an empty body too), then the body's first 45
// bytes and "..." when there is more.
void logCall(const std::string& method, const std::string& post);

}  // namespace TelegramAPI
