#include "calllog.h"

#include "Log.h"

namespace TelegramAPI {

void logCall(const std::string& method, const std::string& post) {
  constexpr size_t SHOWN = 45;
  Log::debug << "request called: " << method << " " << post.substr(0, SHOWN) << (post.size() > SHOWN ? "..." : "");
}

}  // namespace TelegramAPI
