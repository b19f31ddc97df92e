// The answerInlineQuery body as the bot wrote it before it wrote JSON text itself: the results built
// as the JSON library's document tree, then serialised by it into the body the client composed. The
// reference the bot's own writer must match byte for byte; of every rendering, the answer the bot
// gave before it left out the results that change nothing.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inlineresults.h"

inline std::string treeAnswerBody(std::vector<InlineResult> results, const std::string& queryId) {
  nlohmann::json answer = nlohmann::json::array();
  uint8_t id = 1;
  for (InlineResult& result : results) {
    nlohmann::json article = nlohmann::json::object();
    article["type"] = "article";
    article["id"] = id++;
    article["title"] = std::string(result.title);
    article["description"] = result.text;
    article["message_text"] = std::move(result.text);
    answer.push_back(std::move(article));
  }
  return R"({"inline_query_id":)" + nlohmann::json(queryId).dump() + R"(,"results":)" + answer.dump() +
         R"(,"cache_time":604800})";
}

inline std::string treeAnswerBody(const std::vector<std::unique_ptr<Font>>& fonts, const std::string& queryId,
                                  const std::string& text) {
  return treeAnswerBody(inlineResults(fonts, text), queryId);
}

// The results the answer held before it left out those that change nothing: every rendering of a
// font that applies that Telegram takes.
inline std::vector<InlineResult> everyRendering(const std::vector<std::unique_ptr<Font>>& fonts,
                                                const std::string& text) {
  std::vector<InlineResult> results;
  for (const auto& font : fonts) {
    std::string rendered;
    if (font->canApply(text) && renderOffered(*font, text, rendered)) results.push_back({font->getName(), rendered});
  }
  return results;
}
