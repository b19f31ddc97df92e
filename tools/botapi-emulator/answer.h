// What a request is answered with, and the small readers of parameters the parts share. Internal to the
// emulator.
#pragma once

#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "emulator.h"
#include "params.h"

namespace emulator::detail {

// Builds the emulator's replies and reads request parameters without throwing on malformed text.
// ok and refuse wrap a result or an error in a JSON envelope and return it as an Answer, while the
// readers report bad input as nullopt, nullptr or a fallback.
struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::multimap<std::string, std::string> headers;
};

// The service's own dump: a byte that is not UTF-8 becomes U+FFFD instead of an exception.
inline std::string dumpSafe(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

inline Answer ok(const json& result, const std::string& description = "") {
  json body{{"ok", true}, {"result", result}};
  // An empty description leaves the key out altogether.
  if (!description.empty()) body["description"] = description;
  Answer a;
  // This dump is strict: a byte that is not UTF-8 throws here, where refuse replaces it.
  a.body = body.dump();
  return a;
}

// The code becomes both the HTTP status and error_code, so the two agree.
inline Answer refuse(int code, const std::string& description, const json& parameters = nullptr) {
  json body{{"ok", false}, {"error_code", code}, {"description", description}};
  if (!parameters.is_null()) body["parameters"] = parameters;
  Answer a;
  a.status = code;
  a.body = dumpSafe(body);
  return a;
}

inline Answer badRequest(const std::string& what) { return refuse(400, "Bad Request: " + what); }

// The whole string must be a number that fits: "-5" gives -5, but "12x", "+5", " 5" and an
// overflow give nullopt.
inline std::optional<int64_t> toInt(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The pointer refers into p, so it must not outlive that entry.
inline const std::string* find(const Params& p, const std::string& key) {
  auto it = p.find(key);
  return it == p.end() ? nullptr : &it->second;
}

// A malformed value gives the fallback just as an absent one does.
inline int64_t intParam(const Params& p, const std::string& key, int64_t fallback) {
  const std::string* v = find(p, key);
  if (!v) return fallback;
  return toInt(*v).value_or(fallback);
}

// The text "null" gives a JSON null, distinct from the nullopt of a failed parse.
inline std::optional<json> parseJson(const std::string& text) {
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

}  // namespace emulator::detail
