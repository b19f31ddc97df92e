// The updates of a getUpdates answer found by the answer's structure alone, for an answer that is
// not JSON as a whole (one bad update in it) or was cut off at the size limit: each update's text on
// its own, so that a bad one costs only itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace TelegramAPI {

struct SplitAnswer {
  // An object with "ok" true and a "result" array, as far as it goes: false too when the array breaks
  // off where no element can be (at a "}" or a second comma) or an element is followed by neither a
  // comma nor its end.
  bool envelope = false;
  std::vector<std::string_view> whole;  // the array's elements the text holds to their end
  std::optional<std::string_view> cut;  // an element the text ends inside
};

// Nothing is validated but the nesting of brackets and strings and the commas between the elements:
// each element is parsed on its own.
SplitAnswer splitUpdates(std::string_view body);
// The same with each whole element given to `each`, in order, and not kept (`whole` stays empty):
// an answer of millions of tiny elements would make millions of views. Given only to an envelope.
SplitAnswer splitUpdates(std::string_view body, const std::function<void(std::string_view)>& each);

// The "update_id" member of one update's text, read by its structure (a user's text can't forge
// the key: its quotes would stand escaped); nothing when it has none, or it is no whole number below
// int64's largest (which no offset could follow).
std::optional<int64_t> updateIdIn(std::string_view update);
// Whether `update` is an object with an "update_id" member, whatever its value, read so.
bool holdsUpdateId(std::string_view update);

}  // namespace TelegramAPI
