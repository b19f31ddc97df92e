// Bot API methods that answer queries and act in chats.
#include "telegram/manager.h"

namespace TelegramAPI {

namespace {

std::string inlineAnswerBody(Manager& m, const std::string& queryid, const json& answer, uint32_t cache_time,
                             bool is_personal, const std::string& next_offset, const std::string& switch_pm_text,
                             const std::string& switch_om_parameter, bool send_switch_pm_text) {
  std::string optional;
  if (cache_time != 0) {
    optional += "&cache_time=" + std::to_string(cache_time);
    if (is_personal) optional += "&is_personal=true";
  }
  if (!next_offset.empty()) optional += "&next_offset=" + m.escape(next_offset);
  if (send_switch_pm_text) {
    optional += "&switch_pm_text=" + m.escape(switch_pm_text);
    optional += "&switch_pm_parameter=" + m.escape(switch_om_parameter);
  }
  std::string body = "inline_query_id=" + m.escape(queryid) + "&results=";
  body += m.escape(answer.dump());
  body += optional;
  return body;
}

std::string callbackAnswerBody(Manager& m, const std::string& id, const std::string& text, bool alert,
                               int32_t cache_time, const std::string& url) {
  if (text.size() > 200) throw Exception("Text to long (max 200)");
  std::string body = "callback_query_id=" + m.escape(id) + "&text=" + m.escape(text);
  if (alert) body += "&show_alert=true";
  if (!url.empty()) body += "&url=" + m.escape(url);
  if (cache_time != 0) body += "&cache_time=" + std::to_string(cache_time);
  return body;
}

std::string messageBody(Manager& m, int64_t chatId, const std::string& msg, const json& markup) {
  std::string body = "chat_id=" + std::to_string(chatId);
  if (!markup.is_null()) body += "&reply_markup=" + m.escape(markup.dump());
  body += "&text=" + m.escape(msg);
  return body;
}

}  // namespace

bool Manager::answerInlineQuery(const std::string& queryid, json& answer, uint32_t cache_time, bool is_personal,
                                const std::string& next_offset, const std::string& switch_pm_text,
                                const std::string& switch_om_parameter, bool send_switch_pm_text) {
  json ignored;
  return request("answerInlineQuery", ignored,
                 inlineAnswerBody(*this, queryid, answer, cache_time, is_personal, next_offset, switch_pm_text,
                                  switch_om_parameter, send_switch_pm_text),
                 true);
}

void Manager::answerInlineQueryAsync(const std::string& queryid, const json& answer, uint32_t cache_time,
                                     bool is_personal, const std::string& next_offset,
                                     const std::string& switch_pm_text, const std::string& switch_om_parameter,
                                     bool send_switch_pm_text, Completion done) {
  requestAsync("answerInlineQuery",
               inlineAnswerBody(*this, queryid, answer, cache_time, is_personal, next_offset, switch_pm_text,
                                switch_om_parameter, send_switch_pm_text),
               std::move(done));
}

json Manager::buildInlineQueryResultPhoto(const std::string& photourl, const std::string& thumburl,
                                          const std::string& id) {
  return {{"id", id}, {"type", "photo"}, {"photo_url", photourl}, {"thumb_url", thumburl}};
}

Message Manager::sendMessage(int64_t chatId, const std::string& msg, const json& markup) {
  json data;
  if (!request("sendMessage", data, messageBody(*this, chatId, msg, markup), true)) return Message(false);
  Message sent;
  from_json(data, sent);
  return sent;
}

void Manager::sendMessageAsync(int64_t chatId, const std::string& msg, const json& markup, Completion done) {
  requestAsync("sendMessage", messageBody(*this, chatId, msg, markup), std::move(done));
}

bool Manager::sendPhoto(int64_t chatId, const std::string& url) {
  json ignored;
  return request("sendPhoto", ignored, "chat_id=" + std::to_string(chatId) + "&photo=" + escape(url), true);
}

bool Manager::answerCallbackQuery(const std::string& id, const std::string& text, bool alert, int32_t cache_time,
                                  const std::string& url) {
  json data;
  if (!request("answerCallbackQuery", data, callbackAnswerBody(*this, id, text, alert, cache_time, url), true))
    return false;
  return data.get<bool>();
}

void Manager::answerCallbackQueryAsync(const std::string& id, const std::string& text, bool alert, int32_t cache_time,
                                       const std::string& url, Completion done) {
  requestAsync("answerCallbackQuery", callbackAnswerBody(*this, id, text, alert, cache_time, url), std::move(done));
}

bool Manager::deleteMessage(int64_t chatId, int64_t message_id) {
  json data;
  if (!request("deleteMessage", data, "chat_id=" + std::to_string(chatId) + "&message_id=" + std::to_string(message_id),
               true))
    return false;
  return data.get<bool>();
}

bool Manager::deleteMessage(const Message& m) { return deleteMessage(m.chat.id, m.messageId); }

}  // namespace TelegramAPI
