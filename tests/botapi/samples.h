// Values built from the schema itself, to hold the generated code against.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include "telegram/botapi/support.h"

namespace botapitest {

using nlohmann::json;

// The schema file the generated code was made from.
const json& schema();

// A value of a schema type: every field down to `fullDepth` levels, below that the required ones only.
// A string is its field's name, a number 1 (an inaccessible message's date 0), a union its first
// member; `member` picks another member of a union at the top.
json sample(const std::string& type, int fullDepth, const std::string& member = "");

// Calls f with a null pointer of each type of the list (Types, Methods).
// A list, not a fold: clang nests a fold of 359 calls deeper than it allows.
template <typename F, typename... Ts>
void forEach(TelegramAPI::botapi::TypeList<Ts...>*, F&& f) {
  int inOrder[] = {(f(static_cast<Ts*>(nullptr)), 0)...};
  (void)inOrder;
}

// The required fields of a method's or a type's "fields".
json requiredNames(const json& fields);

}  // namespace botapitest
