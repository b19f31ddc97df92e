// The generated readers against the hand-written records on the same poll answer: a message read as
// each, and the whole answer read as the generated Update beside the hand-written records of its kinds.
#include <benchmark/benchmark.h>

#include "telegram/botapi/types.h"
#include "telegram/callbackquery.h"
#include "telegram/inlinequery.h"
#include "telegram/message.h"

namespace {

using nlohmann::json;

// A poll answer as the service sends it to an inline bot added to a group: a text message with
// entities that replies to a photo, an inline query and a callback query.
const char* const kPollAnswer = R"({"ok":true,"result":[
{"update_id":730113201,"message":{"message_id":4211,"from":{"id":6043218877,"is_bot":false,"first_name":"Ann",
 "last_name":"Lee","username":"annlee","language_code":"en","is_premium":true},
 "chat":{"id":-1001824569930,"title":"Fonts and friends","username":"fontsfriends","type":"supergroup"},
 "date":1766275200,"message_thread_id":4198,
 "reply_to_message":{"message_id":4198,"from":{"id":5234567890,"is_bot":false,"first_name":"Bo"},
  "chat":{"id":-1001824569930,"title":"Fonts and friends","username":"fontsfriends","type":"supergroup"},
  "date":1766275100,"photo":[
   {"file_id":"AgACAgQAAxkBAAIQa2d1","file_unique_id":"AQADsb4xG1","file_size":1389,"width":90,"height":67},
   {"file_id":"AgACAgQAAxkBAAIQa2d2","file_unique_id":"AQADsb4xG2","file_size":20791,"width":320,"height":240},
   {"file_id":"AgACAgQAAxkBAAIQa2d3","file_unique_id":"AQADsb4xG3","file_size":90211,"width":800,"height":600}],
  "caption":"the old sign"},
 "text":"@quorvel_bot make this 𝔉𝔯𝔞𝔨𝔱𝔲𝔯 please /start","entities":[
  {"offset":0,"length":12,"type":"mention"},{"offset":43,"length":6,"type":"bot_command"}],
 "link_preview_options":{"is_disabled":true}}},
{"update_id":730113202,"inline_query":{"id":"2594101839542316851","from":{"id":6043218877,"is_bot":false,
 "first_name":"Ann","username":"annlee","language_code":"en"},"chat_type":"supergroup","query":"hello world",
 "offset":""}},
{"update_id":730113203,"callback_query":{"id":"2594101841337401234","from":{"id":6043218877,"is_bot":false,
 "first_name":"Ann"},"chat_instance":"-5123456789012345678","data":"font:fraktur",
 "message":{"message_id":4212,"from":{"id":7000000001,"is_bot":true,"first_name":"Quorvel",
  "username":"quorvel_bot"},"chat":{"id":-1001824569930,"title":"Fonts and friends","type":"supergroup"},
  "date":1766275210,"text":"Pick a font","reply_markup":{"inline_keyboard":[[
   {"text":"Fraktur","callback_data":"font:fraktur"},{"text":"Script","callback_data":"font:script"}]]}}}}
]})";

const json& answer() {
  static const json parsed = json::parse(kPollAnswer);
  return parsed;
}

// The message of the first update, which replies to a photo (the generated reader reads the reply
// too, the hand-written one passes over it), or the bot's own one with a keyboard in the third.
const json& messageOf(int64_t which) {
  return which == 0 ? answer()["result"][0]["message"] : answer()["result"][2]["callback_query"]["message"];
}

void HandWrittenMessage(benchmark::State& state) {
  const json& message = messageOf(state.range(0));
  for (auto _ : state) {
    TelegramAPI::Message m;
    TelegramAPI::from_json(message, m);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(HandWrittenMessage)->Arg(0)->Arg(1);

void GeneratedMessage(benchmark::State& state) {
  const json& message = messageOf(state.range(0));
  for (auto _ : state) {
    TelegramAPI::botapi::Message m;
    from_json(message, m);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(GeneratedMessage)->Arg(0)->Arg(1);

// What the hand-written records read of each update, by its kind.
void HandWrittenPollAnswer(benchmark::State& state) {
  const json& updates = answer()["result"];
  for (auto _ : state) {
    for (const json& u : updates) {
      if (auto it = u.find("message"); it != u.end()) {
        TelegramAPI::Message m;
        TelegramAPI::from_json(*it, m);
        benchmark::DoNotOptimize(m);
      } else if (auto q = u.find("inline_query"); q != u.end()) {
        TelegramAPI::InlineQuery iq;
        TelegramAPI::from_json(*q, iq);
        benchmark::DoNotOptimize(iq);
      } else if (auto c = u.find("callback_query"); c != u.end()) {
        TelegramAPI::CallbackQuery cq;
        TelegramAPI::from_json(*c, cq);
        benchmark::DoNotOptimize(cq);
      }
    }
  }
}
BENCHMARK(HandWrittenPollAnswer);

void GeneratedPollAnswer(benchmark::State& state) {
  const json& updates = answer()["result"];
  for (auto _ : state) {
    for (const json& u : updates) {
      TelegramAPI::botapi::Update update;
      from_json(u, update);
      benchmark::DoNotOptimize(update);
    }
  }
}
BENCHMARK(GeneratedPollAnswer);

}  // namespace
