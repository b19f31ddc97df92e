// The split of a poll's answer into its updates, by structure alone, against the JSON library: any text
// splits in bounded time and memory into parts of itself, and an answer the library reads as the
// envelope splits into exactly the updates it reads, each with the update_id the library reads.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "fault.h"
#include "telegram/json.h"
#include "updatesplit.h"

namespace {

using TelegramAPI::json;

bool within(std::string_view part, std::string_view text) {
  return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
}

// The update_id the split must find: the library's, when it is a whole number from 0 to below int64's
// largest (which no offset could follow); else none.
void requireSameId(std::string_view text, const json& update) {
  const std::optional<int64_t> found = TelegramAPI::updateIdIn(text);
  const auto id = update.is_object() ? update.find("update_id") : update.end();
  const bool offset = id != update.end() && id->is_number_unsigned() &&
                      id->get<uint64_t>() < static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!offset) {
    require(!found, "an update_id found where the JSON library reads none an offset could follow");
    return;
  }
  require(found && static_cast<uint64_t>(*found) == id->get<uint64_t>(), "an update_id other than the JSON library's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const TelegramAPI::SplitAnswer split = TelegramAPI::splitUpdates(body);
  for (const std::string_view update : split.whole) {
    require(within(update, body), "a part that is not of the answer");
    (void)TelegramAPI::updateIdIn(update);
  }
  if (split.cut) {
    require(within(*split.cut, body), "a cut part that is not of the answer");
    (void)TelegramAPI::updateIdIn(*split.cut);
  }

  // The trees are compared by recursion: only within the bounds the client reads an update in.
  if (TelegramAPI::pastJsonBounds(body) != 0) return 0;
  const json answer = json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return 0;
  const auto ok = answer.find("ok"), result = answer.find("result");
  if (ok == answer.end() || *ok != true || result == answer.end() || !result->is_array()) return 0;

  require(split.envelope, "the envelope not found");
  require(!split.cut, "a valid answer split as if cut off");
  require(split.whole.size() == result->size(), "other updates than the JSON library reads");
  for (size_t i = 0; i < split.whole.size(); ++i) {
    const json update = json::parse(split.whole[i], nullptr, false);
    require(update == (*result)[i], "an update that is not the JSON library's");
    requireSameId(split.whole[i], update);
  }
  return 0;
}
