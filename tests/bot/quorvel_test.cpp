#include "quorvel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "commandstart.h"
#include "common/client.h"
#include "telegram/inlinequery.h"

using TelegramAPI::json;
using testsupport::ManagerTest;

namespace {

size_t utf16Units(const std::string& s) {
  size_t units = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  return units;
}

json resultsOf(const Quorvel& bot, const std::string& text) {
  return json::parse(bot.answerBody("1", text)).at("results");
}

std::vector<std::string> titles(const json& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r["title"]);
  return out;
}

const std::vector<std::string> ALL_FONTS = {"Fancy",          "Fraktur", "Double",  "Cursed", "Old Phone",
                                            "monospace",      "Vector",  "Circles", "Boxes",  "Negative Circles",
                                            "Negative Boxes", "Binary",  "WIDE"};

// The limit is 4096 UTF-16 units, counted as Telegram counts them: the astral letters of most fonts
// take two units each, so 2048 "a" fill monospace exactly and one more leaves it out. Fails when the
// limit is counted in bytes (256 "q" lose Cursed, 2048 "a" everything astral) or with >= (2048 "a"
// lose seven fonts).
TEST(QuorvelResults, OneArticlePerApplicableFontNumberedWithoutGaps) {
  const Quorvel bot;
  std::vector<std::string> withoutVector = ALL_FONTS;
  std::erase(withoutVector, "Vector");
  std::string cyrillic;
  for (int i = 0; i < 250; ++i) cyrillic += "ж";
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> titles;
  };
  const Row rows[] = {
      {"one byte", "a", ALL_FONTS},
      {"two bytes", "ab", withoutVector},
      // The others leave it as it is, and a result that changes nothing is left out.
      {"one two-byte character", "é", {"Binary"}},
      // Cursed "q" is 14 units (27 bytes): 3584 units; Binary 2304.
      {"256 ASCII bytes", std::string(256, 'q'), withoutVector},
      // Binary: 18 units a letter, 4500. The rest change nothing, but with nothing else left the
      // answer holds them all.
      {"250 Cyrillic letters",
       cyrillic,
       {"Fancy", "Fraktur", "Double", "Cursed", "Old Phone", "monospace", "Circles", "Boxes", "Negative Circles",
        "Negative Boxes", "WIDE"}},
      // Astral fonts exactly 4096 units, Old Phone 4095 ("2-2-...-2"), Circles and WIDE 2048.
      {"2048 a",
       std::string(2048, 'a'),
       {"Fancy", "Fraktur", "Double", "Old Phone", "monospace", "Circles", "Boxes", "Negative Circles",
        "Negative Boxes", "WIDE"}},
      {"2049 a", std::string(2049, 'a'), {"Circles", "WIDE"}},
      // Circles and WIDE take three bytes a unit: 4096 units are 12288 bytes, the longest rendering a
      // font may not cut short.
      {"4096 a", std::string(4096, 'a'), {"Circles", "WIDE"}},
      {"4097 a", std::string(4097, 'a'), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const json results = resultsOf(bot, row.text);
    EXPECT_EQ(titles(results), row.titles);
    for (size_t i = 0; i < results.size(); ++i) {
      const json& r = results[i];
      EXPECT_EQ(r.size(), 5u);
      EXPECT_EQ(r["type"], "article");
      EXPECT_EQ(r["id"], i + 1);
      EXPECT_TRUE(r["id"].is_number_unsigned());
      EXPECT_EQ(r["description"], r["message_text"]);
      EXPECT_LE(utf16Units(r["message_text"]), 4096u);
    }
  }
  std::string monospace2048;
  for (int i = 0; i < 2048; ++i) monospace2048 += "\U0001D68A";
  EXPECT_EQ(resultsOf(bot, std::string(2048, 'a'))[4]["message_text"], monospace2048);
  const json a = resultsOf(bot, "a");
  EXPECT_EQ(a[6]["message_text"], "a\u20D7");
  EXPECT_EQ(a[4]["message_text"], "2");
  EXPECT_EQ(resultsOf(bot, "ab")[10]["message_text"], "01100001 01100010 ");
}

// Telegram refuses a whole answer for one over-long text, so such a font is left out instead.
TEST(QuorvelResults, RenderingsOverTheLimitAreLeftOutAndTheRestKeepGaplessIds) {
  const Quorvel bot;
  const json results = resultsOf(bot, std::string(256, 'c'));  // "c" carries 30 marks: about 8000 units
  const auto names = titles(results);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Cursed"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Binary"), 1);  // 2304 characters still fit
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i]["id"], i + 1);

  const json shortText = resultsOf(bot, "Hi");
  EXPECT_EQ(titles(shortText)[3], "Cursed");  // short texts keep every font
}

TEST(QuorvelResults, BlankTextsGetOnlyVisibleRenderings) {
  const Quorvel bot;
  for (const auto& r : resultsOf(bot, "   ")) {
    const std::string text = r["message_text"];
    EXPECT_NE(text.find_first_not_of(" "), std::string::npos) << r["title"];
  }
}

class InlineAnswerTest : public ManagerTest {
 protected:
  // Queues a query, polls once and returns what the emulator answered to the bot's answer.
  std::vector<emulator::Request> answer(const std::string& text) {
    api.clearRequests();
    api.queueInlineQuery(text);
    EXPECT_TRUE(manager->getUpdates());
    EXPECT_TRUE(manager->finishTransfers(testsupport::WAIT));  // the answer is sent asynchronously
    return api.requests("answerInlineQuery");
  }
  void SetUp() override {
    ManagerTest::SetUp();
    manager->setInlineQueryHandler(
        [this](TelegramAPI::Manager* m, TelegramAPI::InlineQuery& q) { return bot.handleInline(m, q); });
  }
  Quorvel bot;
};

// What reaches the service, against renderings written out here. The characters a form or a JSON
// body must escape arrive as typed: fails when "C++" arrives as "C  " (a "+" left unescaped in a
// form) or a quote, backslash or control character breaks the body. 2048 "a" fill monospace to
// exactly the service's limit.
TEST_F(InlineAnswerTest, EveryAnswerIsAcceptedByTheService) {
  std::vector<std::string> withoutVector = ALL_FONTS;
  std::erase(withoutVector, "Vector");
  std::string cyrillic, monospace2048, wide256z;
  for (int i = 0; i < 250; ++i) cyrillic += "я";
  for (int i = 0; i < 2048; ++i) monospace2048 += "\U0001D68A";
  for (int i = 0; i < 256; ++i) wide256z += "\uFF5A";
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> titles;
    std::map<std::string, std::string> renderings;  // of some of the fonts
  };
  const Row rows[] = {
      {"one letter", "a", ALL_FONTS, {{"Vector", "a\u20D7"}, {"Old Phone", "2"}, {"Binary", "01100001 "}}},
      {"characters a body escapes",
       "C++ & 100% = \"q\" 'x' \\ \t\n\x01",
       withoutVector,
       {{"monospace", "\U0001D672++ & 100% = \"\U0001D69A\" '\U0001D6A1' \\ \t\n\x01"},
        {"WIDE", "\uFF23++ & 100% = \"\uFF51\" '\uFF58' \\ \t\n\x01"},
        {"Old Phone", "222-+-+ & 1-0-0-% = \"-77-\" '-99-' \\ \t\n\x01"}}},
      {"words",
       "Hello, World! 42",
       withoutVector,
       {{"Fancy",
         "\U0001D4D7\U0001D4EE\U0001D4F5\U0001D4F5\U0001D4F8, "
         "\U0001D4E6\U0001D4F8\U0001D4FB\U0001D4F5\U0001D4ED! 42"}}},
      {"2048 a",
       std::string(2048, 'a'),
       {"Fancy", "Fraktur", "Double", "Old Phone", "monospace", "Circles", "Boxes", "Negative Circles",
        "Negative Boxes", "WIDE"},
       {{"monospace", monospace2048}}},
      {"256 z", std::string(256, 'z'), withoutVector, {{"WIDE", wide256z}}},
      {"250 Cyrillic letters",
       cyrillic,
       {"Fancy", "Fraktur", "Double", "Cursed", "Old Phone", "monospace", "Circles", "Boxes", "Negative Circles",
        "Negative Boxes", "WIDE"},
       {{"Fraktur", cyrillic}}},
      {"emoji", "😀 emoji ✓", withoutVector, {{"monospace", "😀 \U0001D68E\U0001D696\U0001D698\U0001D693\U0001D692 ✓"}}},
      {"blanks", "   ", {"Binary"}, {{"Binary", "00100000 00100000 00100000 "}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto answers = answer(row.text);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 200) << answers[0].answer;
    EXPECT_EQ(answers[0].params.at("cache_time"), "604800");
    EXPECT_EQ(answers[0].params.count("is_personal"), 0u);
    const json sent = json::parse(answers[0].params.at("results"));
    EXPECT_EQ(titles(sent), row.titles);
    std::map<std::string, std::string> rendered;
    for (const json& r : sent) {
      EXPECT_EQ(r["description"], r["message_text"]);
      rendered[r["title"]] = r["message_text"];
    }
    for (const auto& [font, expected] : row.renderings) EXPECT_EQ(rendered[font], expected) << font;
  }
}

TEST_F(InlineAnswerTest, AnEmptyQueryGetsNoAnswer) { EXPECT_TRUE(answer("").empty()); }

using CommandStartTest = ManagerTest;

TEST_F(CommandStartTest, StartRepliesInlineOnlyWithOneSwitchButton) {
  ASSERT_TRUE(manager->registerCommand(std::make_unique<CommandStart>()));
  api.queueMessage("/start", -1001);
  ASSERT_TRUE(manager->getUpdates());
  ASSERT_TRUE(manager->finishTransfers(testsupport::WAIT));
  const auto sent = api.requests("sendMessage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].status, 200);
  EXPECT_EQ(sent[0].params.at("chat_id"), "-1001");
  EXPECT_EQ(sent[0].params.at("text"), "This bot is inline only.");
  EXPECT_EQ(json::parse(sent[0].params.at("reply_markup")),
            json::parse(R"({"inline_keyboard":[[{"text":"Open in Chat","switch_inline_query":""}]]})"));
}

// A reply the service holds once held every update behind it for its round trip. Now it is in
// flight while the batch goes on, another chat's reply goes out beside it, and more /start in the
// same chat while its reply is on its way add nothing (thirty once queued thirty replies, each a
// chance to meet the chat's rate limit); once it has ended, a /start is replied to again. Fails if the
// reply is synchronous (the inline query waits), if a repeated /start is replied to, if one chat's
// reply waits for another's, or if a chat is never replied to again.
TEST_F(CommandStartTest, RepliesGoOutBesideTheRestAndOnceWhileOneIsOnItsWay) {
  ASSERT_TRUE(manager->registerCommand(std::make_unique<CommandStart>()));
  std::vector<std::string> queries;
  manager->setInlineQueryHandler([&queries](TelegramAPI::Manager*, TelegramAPI::InlineQuery& q) {
    queries.push_back(q.query);
    return true;
  });
  api.holdAnswers("sendMessage");
  for (int i = 0; i < 3; ++i) api.queueMessage("/start", 1);
  api.queueMessage("/start", 2);
  api.queueInlineQuery("behind them");
  ASSERT_TRUE(manager->getUpdates());
  EXPECT_EQ(queries, std::vector<std::string>{"behind them"});

  const auto until = std::chrono::steady_clock::now() + testsupport::WAIT;
  bool bothOut = false;
  while (!(bothOut = api.waitForReceived("sendMessage", 2, std::chrono::milliseconds(0))) &&
         std::chrono::steady_clock::now() < until)
    manager->driveTransfers(std::chrono::milliseconds(10));
  ASSERT_TRUE(bothOut);
  api.queueMessage("/start", 1);  // the reply to chat 1 is still held
  ASSERT_TRUE(manager->getUpdates());
  api.releaseAnswers("sendMessage");
  ASSERT_TRUE(manager->finishTransfers(testsupport::WAIT));
  api.queueMessage("/start", 1);  // ended: replied to again
  ASSERT_TRUE(manager->getUpdates());
  ASSERT_TRUE(manager->finishTransfers(testsupport::WAIT));

  std::map<std::string, std::vector<emulator::Request>> byChat;
  for (const auto& reply : api.requests("sendMessage")) {
    EXPECT_EQ(reply.status, 200) << reply.answer;
    byChat[reply.params.at("chat_id")].push_back(reply);
  }
  ASSERT_EQ(byChat["1"].size(), 2u);
  ASSERT_EQ(byChat["2"].size(), 1u);
  auto& one = byChat["1"];
  std::sort(one.begin(), one.end(), [](const auto& a, const auto& b) { return a.arrived < b.arrived; });
  EXPECT_GE(one[1].arrived, one[0].answered) << "the second reply to chat 1 overlapped the first";
  EXPECT_LT(byChat["2"][0].arrived, one[0].answered) << "chat 2's reply waited for chat 1's";
}

}  // namespace
