#pragma once

#include <vector>

#include <nlohmann/json.hpp>

namespace TelegramAPI {

using json = nlohmann::json;

// Replaces v by the elements of j, each read as a T. Walks j as the JSON library iterates any value:
// an array's elements, an object's member values in key order, nothing for null, any other value once.
template <typename T>
void readVector(std::vector<T>& v, const json& j) {
  v.clear();
  for (const auto& element : j) v.push_back(element.template get<T>());
}

}  // namespace TelegramAPI
