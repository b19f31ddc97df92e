#pragma once

#include <memory>
#include <string>
#include <vector>

#include "font.h"
#include "styles.h"
#include "telegram/inlinequery.h"
#include "telegram/manager.h"

// The bot: answers every inline query with the query's text in each of its fonts.
class Quorvel {
 public:
  // `fonts` in the order they are offered (makeFonts); `answered` hears how each answer ended.
  explicit Quorvel(std::vector<std::unique_ptr<Font>> fonts = makeCatalogue(), TelegramAPI::Completion answered = {});
  Quorvel(const Quorvel&) = delete;
  Quorvel& operator=(const Quorvel&) = delete;

  bool handleInline(TelegramAPI::Manager* manager, TelegramAPI::InlineQuery& query);

  // The answerInlineQuery body for query `queryId` with text `text`, as JSON text: the results, one
  // article per font that applies, numbered 1, 2, 3... in the fonts' order, and a week's cache
  // time. A rendering that Telegram would refuse (over 4096 UTF-16 units, or empty as it counts
  // texts) is left out and takes no number, because one refused result would refuse the whole
  // answer; so is one that changes nothing or repeats an earlier result, while another is left
  // (see inlineResults). Throws std::invalid_argument when `text` is not valid UTF-8.
  std::string answerBody(const std::string& queryId, const std::string& text) const;

 private:
  std::vector<std::unique_ptr<Font>> fonts;
  TelegramAPI::Completion answered;
};
