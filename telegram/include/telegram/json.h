#pragma once

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace TelegramAPI {

using json = nlohmann::json;

// How deep arrays and objects may nest, and how many values (each array, object, member and
// element) one text from outside may hold: a deep tree overflows the stack of the recursions that
// copy, print and read it, and a wide one the memory. Past either it is malformed.
inline constexpr int MAX_JSON_DEPTH = 256;
inline constexpr size_t MAX_JSON_VALUES = 500'000;
// The ids of the parse errors for a text past the bounds: ones the JSON library gives none of its own.
inline constexpr int JSON_TOO_DEEP = 199;
inline constexpr int JSON_TOO_MANY_VALUES = 198;

// A text from outside as a tree: json::parse, but a text past the bounds is refused before it is
// parsed, as malformed (the parse error JSON_TOO_DEEP or JSON_TOO_MANY_VALUES; without exceptions,
// the discarded value the parser gives for any text that is not JSON).
json parseJson(std::string_view text, bool allowExceptions = true);
// The id of the parse error parseJson gives `text` for a bound it goes past, 0 when it keeps both.
int pastJsonBounds(std::string_view text);
// What a parse error past a bound says: "nested deeper than 256 levels", "made of more than 500000
// values".
std::string jsonBoundPassed(int id);

// A JSON number as T, converted as by a cast. A floating-point value that T can't hold would make
// that cast undefined, so it is the JSON library's out-of-range error instead; a value that is no
// number is its type error, as with get<T>().
template <typename T>
T getNumber(const json& j) {
  static_assert(std::is_arithmetic_v<T>);
  if (j.is_number_float()) {
    const double d = j.get<double>();
    bool fits;
    if constexpr (std::is_floating_point_v<T>) {
      fits = !std::isfinite(d) || std::fabs(d) <= static_cast<double>(std::numeric_limits<T>::max());
    } else {
      constexpr int digits = std::numeric_limits<T>::digits;
      const double upper = std::ldexp(1.0, digits);
      fits = d < upper && (std::is_signed_v<T> ? d >= -upper : d > -1.0);
    }
    if (!fits) throw json::out_of_range::create(406, "number " + j.dump() + " does not fit the field", &j);
  }
  return j.get<T>();
}

// The number at a required key.
template <typename T>
T getNumber(const json& j, const char* key) {
  return getNumber<T>(j.at(key));
}

// The number at an optional key, or `absent` when the key is missing.
template <typename T>
T valueNumber(const json& j, const char* key, T absent) {
  return getNumber<T>(j.value(key, json(absent)));
}

// A JSON error for a log line. A parse error's own text quotes the bytes around the error, which may
// be a secret (a server that echoes the request's address echoes the token), so it is told by its id
// and byte position only; the other errors name types and keys, never content.
inline std::string describeJsonError(const json::exception& e) {
  if (const auto* parse = dynamic_cast<const json::parse_error*>(&e)) {
    if (parse->id == JSON_TOO_DEEP || parse->id == JSON_TOO_MANY_VALUES)
      return "JSON " + jsonBoundPassed(parse->id) + " at byte " + std::to_string(parse->byte);
    return "JSON parse error " + std::to_string(parse->id) + " at byte " + std::to_string(parse->byte);
  }
  return e.what();
}

// Replaces v by the elements of j, each read as a T. Walks j as the JSON library iterates any value:
// an array's elements, an object's member values in key order, nothing for null, any other value once.
template <typename T>
void readVector(std::vector<T>& v, const json& j) {
  v.clear();
  for (const auto& element : j) {
    if constexpr (std::is_arithmetic_v<T>)
      v.push_back(getNumber<T>(element));
    else
      v.push_back(element.template get<T>());
  }
}

}  // namespace TelegramAPI
