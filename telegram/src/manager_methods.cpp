// Bot API methods that answer queries and act in chats.
#include "envelope.h"
#include "methodbody.h"
#include "telegram/manager.h"
#include "utf8.h"

namespace TelegramAPI {

namespace {

// Not the generated AnswerInlineQuery's request: this one sends switch_pm_text and
// switch_pm_parameter, the older form of the results button that the service still takes. The results
// are serialised once, straight into the body; copying them into a JSON object first would copy every
// result.
std::string inlineAnswerBody(const std::string& queryid, const json& answer, uint32_t cache_time, bool is_personal,
                             const std::string& next_offset, const std::string& switch_pm_text,
                             const std::string& switch_om_parameter, bool send_switch_pm_text) {
  // Strings pass through json so that quotes and control characters are escaped; dump throws on
  // text that is not UTF-8, before anything is sent. The answer goes in as it stands, so it must
  // already be the array of results. Query "42" with an empty array, cache_time 0 and no other
  // options gives {"inline_query_id":"42","results":[]}.
  std::string body = R"({"inline_query_id":)" + json(queryid).dump() + R"(,"results":)";
  body += answer.dump();
  if (cache_time != 0) {
    body += R"(,"cache_time":)" + std::to_string(cache_time);
    if (is_personal) body += R"(,"is_personal":true)";
  }
  if (!next_offset.empty()) body += R"(,"next_offset":)" + json(next_offset).dump();
  // The flag decides, not the text: when set, both fields are sent together even if they are
  // empty.
  if (send_switch_pm_text) {
    body += R"(,"switch_pm_text":)" + json(switch_pm_text).dump();
    body += R"(,"switch_pm_parameter":)" + json(switch_om_parameter).dump();
  }
  body += '}';
  return body;
}

// Characters outside the basic plane, such as most emoji, take two units: 100 of them make 200 and
// pass, 101 make 202 and throw. The body is built before any request, so the asynchronous form
// also throws to its caller instead of reporting through done.
std::string callbackAnswerBody(const std::string& id, const std::string& text, bool alert, int32_t cache_time,
                               const std::string& url) {
  // The service counts characters, not bytes; UTF-16 units are never fewer than its count.
  if (utf8::utf16Length(text) > 200) throw Exception("Text to long (max 200)");
  botapi::AnswerCallbackQuery answer{.callback_query_id = id, .text = text};
  // Optional fields are set only when they differ from their defaults; otherwise they stay unset
  // in the request.
  if (alert) answer.show_alert = true;
  if (!url.empty()) answer.url = url;
  if (cache_time != 0) answer.cache_time = cache_time;
  return bodyOf(answer);
}

std::string messageBody(int64_t chatId, const std::string& msg, const json& markup) {
  botapi::SendMessage message{.chat_id = chatId, .text = msg};
  // Only a null markup leaves reply_markup unset; an empty JSON object is still set.
  if (!markup.is_null()) message.reply_markup = botapi::Unknown(std::in_place, markup);
  return bodyOf(message);
}

}  // namespace

bool Manager::answerInlineQuery(const std::string& queryid, json& answer, uint32_t cache_time, bool is_personal,
                                const std::string& next_offset, const std::string& switch_pm_text,
                                const std::string& switch_om_parameter, bool send_switch_pm_text) {
  // Success is judged by the call alone: the result's value is not looked at, unlike in the
  // methods that use performForBool.
  return perform("answerInlineQuery",
                 inlineAnswerBody(queryid, answer, cache_time, is_personal, next_offset, switch_pm_text,
                                  switch_om_parameter, send_switch_pm_text),
                 true)
      .ok;
}

void Manager::answerInlineQueryAsync(const std::string& queryid, const json& answer, uint32_t cache_time,
                                     bool is_personal, const std::string& next_offset,
                                     const std::string& switch_pm_text, const std::string& switch_om_parameter,
                                     bool send_switch_pm_text, Completion done) {
  // The results are serialised before requestAsync is entered, so the caller may change or drop
  // answer as soon as this returns.
  requestAsync("answerInlineQuery",
               inlineAnswerBody(queryid, answer, cache_time, is_personal, next_offset, switch_pm_text,
                                switch_om_parameter, send_switch_pm_text),
               std::move(done));
}

json Manager::buildInlineQueryResultPhoto(const std::string& photourl, const std::string& thumburl,
                                          const std::string& id) {
  // Every inner pair begins with a string, which makes the json braces build an object and not an
  // array of arrays.
  return {{"id", id}, {"type", "photo"}, {"photo_url", photourl}, {"thumb_url", thumburl}};
}

Message Manager::sendMessage(int64_t chatId, const std::string& msg, const json& markup) {
  Outcome outcome = perform(std::string(botapi::SendMessage::kName), messageBody(chatId, msg, markup), true);
  if (!outcome.ok) return Message(false);
  Message sent;
  // from_json throws when, for example, "chat" is missing. The service had already accepted the
  // call by then, so Message(false) does not prove that nothing was sent, and repeating the call
  // may post the text twice.
  try {
    from_json(outcome.result, sent);
  } catch (const json::exception& e) {
    resultUnusable(outcome, std::string(botapi::SendMessage::kName), "the result is not a message (" + describeJsonError(e) + ")");
    // perform stored last while the call still counted as a success, so it has to be copied again.
    last = outcome.failure;
    return Message(false);
  }
  return sent;
}

void Manager::sendMessageAsync(int64_t chatId, const std::string& msg, const json& markup, Completion done) {
  // done receives the raw outcome; the sent message is not parsed here as it is in sendMessage.
  requestAsync(std::string(botapi::SendMessage::kName), messageBody(chatId, msg, markup), std::move(done));
}

bool Manager::sendPhoto(int64_t chatId, const std::string& url) {
  // The message in the result is not read, so an answer that sendMessage would reject for its
  // shape still counts as success here.
  return perform(std::string(botapi::SendPhoto::kName), bodyOf(botapi::SendPhoto{.chat_id = chatId, .photo = botapi::InputFile::url(url)}),
                 true)
      .ok;
}

bool Manager::answerCallbackQuery(const std::string& id, const std::string& text, bool alert, int32_t cache_time,
                                  const std::string& url) {
  return performForBool(std::string(botapi::AnswerCallbackQuery::kName),
                        callbackAnswerBody(id, text, alert, cache_time, url));
}

void Manager::answerCallbackQueryAsync(const std::string& id, const std::string& text, bool alert, int32_t cache_time,
                                       const std::string& url, Completion done) {
  requestAsync(std::string(botapi::AnswerCallbackQuery::kName), callbackAnswerBody(id, text, alert, cache_time, url),
               std::move(done));
}

bool Manager::deleteMessage(int64_t chatId, int64_t message_id) {
  return performForBool(std::string(botapi::DeleteMessage::kName),
                        bodyOf(botapi::DeleteMessage{.chat_id = chatId, .message_id = message_id}));
}

// Only the chat's id and the message's id are used, so m needs no other field filled in.
bool Manager::deleteMessage(const Message& m) { return deleteMessage(m.chat.id, m.messageId); }

}  // namespace TelegramAPI
