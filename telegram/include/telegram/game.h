#pragma once

#include <string>

#include "files.h"
#include "json.h"

namespace TelegramAPI {

struct Game {
  std::string title;
  std::string description;
  Photo photo;
  std::string text;
  Animation animation;
};

// Assigns every field, so nothing of g's earlier content survives a successful read.
void from_json(const json& j, Game& g);

}  // namespace TelegramAPI
