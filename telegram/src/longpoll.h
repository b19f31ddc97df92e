// The long-poll source of updates: the offset, answers that are not JSON or too large, the
// confirmation.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "calls.h"
#include "routing.h"
#include "updatesplit.h"

namespace TelegramAPI {

class LongPoll {
 public:
  // How one poll went.
  struct Polled {
    bool ok = false;     // an answer came and its batch was handled, or it held none
    size_t updates = 0;  // how many the answer held
    Failure failure;     // why not ok
  };
  // One poll and the handling of its batch, one update after another; a stop seen between two
  // updates ends the batch, and one seen while the poll waits abandons it.
  Polled poll(Calls& calls, Routing& routing);
  // Confirms every update handled so far with one short poll that handles nothing; see
  // Manager::confirmUpdates.
  bool confirm(Calls& calls, std::chrono::milliseconds limit);
  int64_t lastSeen() const { return lastUpdate; }

 private:
  std::string address(const Routing& routing) const;
  Polled handleSplit(std::string_view body, const SplitAnswer& split, Calls& calls, Routing& routing, long httpStatus);
  bool handleBatch(const json& batch, Calls& calls, Routing& routing, Failure& failure);
  bool routeOne(const json& update, Routing& routing);
  void tell(const std::string& line);
  void tellUntold();

  int64_t lastUpdate = 0;
  // Set by an answer to the poll that was too large: one update at a time until past this id.
  std::optional<int64_t> oneAtATimeThrough;
  int64_t confirmedThrough = 0;  // what the last answered poll (or confirmation) confirmed
  // The updates of the answer in hand that failed or were passed, and the last not told.
  static constexpr size_t TOLD_PER_ANSWER = 5;
  size_t failed = 0;
  std::string lastUntold;
};

}  // namespace TelegramAPI
