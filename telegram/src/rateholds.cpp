#include "rateholds.h"

#include "telegram/json.h"

namespace TelegramAPI {

namespace {

// The chat a call's parameters name, as JSON text: "" when they name none. The text is the client's
// own, made from the caller's values.
std::string chatOf(const std::string& post) {
  const json params = json::parse(post, nullptr, false);
  if (!params.is_object()) return "";
  const auto chat = params.find("chat_id");
  return chat == params.end() ? "" : chat->dump();
}

}  // namespace

bool RateHolds::holdable(const std::string& method) { return !method.starts_with("answer"); }

void RateHolds::refused(const std::string& method, const std::string& post, std::chrono::seconds retryAfter) {
  const auto now = Clock::now();
  for (auto m = held.begin(); m != held.end();) {
    std::erase_if(m->second, [now](const auto& hold) { return hold.second <= now; });
    m = m->second.empty() ? held.erase(m) : std::next(m);
  }
  auto& until = held[method][chatOf(post)];
  until = std::max(until, now + retryAfter);
}

RateHolds::Clock::time_point RateHolds::until(const std::string& method, const std::string& post) {
  const auto m = held.find(method);
  if (m == held.end()) return {};
  const auto hold = m->second.find(chatOf(post));
  if (hold == m->second.end()) return {};
  if (hold->second > Clock::now()) return hold->second;
  m->second.erase(hold);
  if (m->second.empty()) held.erase(m);
  return {};
}

}  // namespace TelegramAPI
