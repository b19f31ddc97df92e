/*
 * Turns the emulator's request log into the figures of one run. analyse first notes when each
 * query went out in a getUpdates answer, then when its first 200 answer came in, and joins both
 * maps on the ids in sent. The latencies are sorted before it returns, because percentile reads
 * its input by rank and does not sort.
 */
#include "outcome.h"

#include <algorithm>
#include <cmath>

namespace loadbench {

Outcome analyse(const emulator::BotApi& api, const std::vector<Sent>& sent, Replays* replays) {
  Outcome o;
  std::unordered_map<std::string, Clock::time_point> delivered;
  for (const auto& poll : api.requests(POLL)) {
    ++o.polls;
    if (poll.status != 200) continue;
    const auto doc = emulator::json::parse(poll.answer, nullptr, false);
    if (!doc.is_object() || !doc.contains("result") || !doc["result"].is_array()) continue;
    for (const auto& update : doc["result"]) {
      if (!update.contains("inline_query")) continue;
      // emplace keeps the first delivery found for an id, so a query handed out again by a later
      // poll is still timed from the earlier one.
      delivered.emplace(update["inline_query"]["id"].get<std::string>(), poll.answered);
    }
  }
  std::unordered_map<std::string, Clock::time_point> answered;
  const auto answers = api.requests(ANSWER);
  for (const auto& a : answers) {
    o.bodyBytes += static_cast<double>(a.body.size()) / static_cast<double>(std::max<size_t>(answers.size(), 1));
    if (a.status != 200) {
      ++o.refused;
      continue;
    }
    const auto id = a.params.find("inline_query_id");
    if (id == a.params.end()) continue;
    // A second 200 answer to the same query changes neither its time nor lastAnswer.
    if (answered.emplace(id->second, a.answered).second) o.lastAnswer = std::max(o.lastAnswer, a.answered);
  }
  if (replays) {
    std::unordered_map<std::string, const std::string*> textOf;
    // The map points into sent, which must stay unchanged while it is used.
    for (const auto& s : sent) textOf.emplace(s.id, &s.text);
    for (const auto& a : answers) {
      const auto id = a.params.find("inline_query_id");
      if (a.status != 200 || id == a.params.end() || !textOf.count(id->second)) continue;
      // Query ids are digits: the same in a form and in a JSON string.
      const size_t at = a.body.find(id->second);
      if (at == std::string::npos) continue;
      const auto type = a.headers.find("Content-Type");
      replays->emplace(*textOf[id->second], Replay{type == a.headers.end() ? "" : type->second, a.body.substr(0, at),
                                                   a.body.substr(at + id->second.size())});
    }
  }
  for (const auto& s : sent) {
    const auto a = answered.find(s.id);
    if (a == answered.end()) {
      ++o.neverAnswered;
      continue;
    }
    ++o.answered;
    // A query with no recorded delivery counts as answered but adds no latency, so latencyMs can
    // be shorter than answered.
    if (const auto d = delivered.find(s.id); d != delivered.end())
      o.latencyMs.push_back(std::chrono::duration<double, std::milli>(a->second - d->second).count());
  }
  std::sort(o.latencyMs.begin(), o.latencyMs.end());
  return o;
}

// Nearest rank: of 10 values, p 0.99 gives ceil(9.9) = 10 and so the last one, p 0.5 the fifth.
// The clamp lifts p 0 to rank 1; an empty input gives NAN.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return NAN;
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace loadbench
