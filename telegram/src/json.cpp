/*
 * Scans JSON text for excessive depth or number of values before the parser builds anything from
 * it, and reports an excess the way the JSON library reports bad text.
 */
#include "telegram/json.h"

#include "jsonbounds.h"

namespace TelegramAPI {

// The public figures are the scan's, which the configuration tools share without this library.
static_assert(MAX_JSON_DEPTH == utf8::MAX_JSON_DEPTH && MAX_JSON_VALUES == utf8::MAX_JSON_VALUES);

std::string jsonBoundPassed(int id) {
  if (id == JSON_TOO_DEEP) return "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
  return "made of more than " + std::to_string(MAX_JSON_VALUES) + " values";
}

namespace {

// 0 stands for within bounds, so callers can test the id as a condition.
int errorId(utf8::JsonExcess::What what) {
  return what == utf8::JsonExcess::NONE ? 0 : what == utf8::JsonExcess::DEPTH ? JSON_TOO_DEEP : JSON_TOO_MANY_VALUES;
}

}  // namespace

int pastJsonBounds(std::string_view text) { return errorId(utf8::jsonExcess(text).what); }

json parseJson(std::string_view text, bool allowExceptions) {
  if (const utf8::JsonExcess excess = utf8::jsonExcess(text); excess.what != utf8::JsonExcess::NONE) {
    // The same value the library gives for invalid text, so one is_discarded() check covers both.
    if (!allowExceptions) return json(json::value_t::discarded);
    const int id = errorId(excess.what);
    // Thrown as the library's own type, so handlers of json::exception catch it too.
    throw json::parse_error::create(id, excess.byte, jsonBoundPassed(id), nullptr);
  }
  return json::parse(text, nullptr, allowExceptions);
}

}  // namespace TelegramAPI
