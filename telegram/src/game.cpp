#include "telegram/game.h"

namespace TelegramAPI {

void from_json(const json& j, Game& g) {
  g.title = j.at("title").get<std::string>();
  g.description = j.at("description").get<std::string>();
  g.photo = Photo(j.at("photo"));
  g.text = j.value("text", std::string());
  g.animation = j.contains("animation") ? Animation(j.at("animation")) : Animation();
}

}  // namespace TelegramAPI
