// The generated readers of an Update, as the typed handlers get it from a poll or a delivery: any text
// is read or refused with one of the JSON library's errors, and what is read is written, read again
// and copied without losing anything. The inputs run to 64 KiB (run.sh), deep enough for the nesting
// an Update allows (a reply to a reply ...) to reach the depth bound and past any stack.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "fault.h"
#include "telegram/botapi/types.h"
#include "telegram/json.h"

namespace {

using namespace TelegramAPI::botapi;

std::string textOf(const Update& u) {
  Writer w;
  write(w, u);
  return w.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Update read;
  try {
    // As the client reads an update from a poll or a delivery: within the bounds of depth and values.
    const json j = TelegramAPI::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    from_json(j, read);
  } catch (const json::exception&) {
    return 0;
  }
  const std::string written = textOf(read);
  Update again;
  try {
    from_json(json::parse(written), again);
  } catch (const json::exception&) {
    require(false, "what the writer wrote can't be read back");
  }
  require(textOf(again) == written, "written, read and written again, an update changes");
  Update copy = again;
  require(textOf(copy) == written, "a copy differs from its original");
  Update moved = std::move(copy);
  require(textOf(moved) == written, "a moved update differs from its original");
  return 0;
}
