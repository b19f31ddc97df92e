#pragma once

#include <memory>
#include <string>
#include <vector>

#include "font.h"
#include "telegram/inlinequery.h"
#include "telegram/manager.h"

// The bot: answers every inline query with the query's text in each of its fonts.
class Quorvel {
 public:
  // `answered` hears how each answer ended.
  explicit Quorvel(TelegramAPI::Completion answered = {});
  Quorvel(const Quorvel&) = delete;
  Quorvel& operator=(const Quorvel&) = delete;

  bool handleInline(TelegramAPI::Manager* manager, TelegramAPI::InlineQuery& query);

  // One article per font that applies, numbered 1, 2, 3... in catalogue order. A rendering that
  // Telegram would refuse (over 4096 UTF-16 units, or blank) is left out and takes no number,
  // because one refused result would refuse the whole answer.
  TelegramAPI::json results(const std::string& text) const;

 private:
  std::vector<std::unique_ptr<Font>> fonts;
  TelegramAPI::Completion answered;
};
