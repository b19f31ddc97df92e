/*
 * Reads a game: title, description and photo are required, while an absent text or animation
 * becomes an empty value.
 */
#include "telegram/game.h"

namespace TelegramAPI {

void from_json(const json& j, Game& g) {
  g.title = j.at("title").get<std::string>();
  g.description = j.at("description").get<std::string>();
  g.photo = j.at("photo").get<Photo>();
  g.text = j.value("text", std::string());
  g.animation = j.contains("animation") ? j.at("animation").get<Animation>() : Animation();
}

}  // namespace TelegramAPI
