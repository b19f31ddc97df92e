// Values built from the schema itself, to hold the generated code against.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "telegram/botapi/support.h"

namespace botapitest {

using nlohmann::json;

// The schema file the generated code was made from.
const json& schema();

// A value of a schema type: every field down to `fullDepth` levels, below that the required ones only.
// A string is its field's name, a number 1 (an inaccessible message's date 0), a union its first
// member; `member` picks another member of a union at the top.
json sample(const std::string& type, int fullDepth, const std::string& member = "");

// Fn<T>::call for each type T of a list (Types, Methods), by the type's name: the code made for each of
// the 540 types stays small, and the checks are written once, in a loop over these.
template <typename F>
struct Entry {
  std::string name;
  F* call;
};

template <typename F, template <typename> class Fn, typename... Ts>
std::vector<Entry<F>> entries(TelegramAPI::botapi::TypeList<Ts...>*) {
  return {{std::string(Ts::kName), &Fn<Ts>::call}...};
}

// The required fields of a method's or a type's "fields".
json requiredNames(const json& fields);

}  // namespace botapitest
