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

std::vector<std::string> titles(const json& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r["title"]);
  return out;
}

const std::vector<std::string> ALL_FONTS = {"Fancy",          "Fraktur", "Double",  "Cursed", "Old Phone",
                                            "monospace",      "Vector",  "Circles", "Boxes",  "Negative Circles",
                                            "Negative Boxes", "Binary",  "WIDE"};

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
      {"one two-byte character", "é", withoutVector},
      {"256 ASCII bytes", std::string(256, 'q'), {}},  // filled in below: everything within the limit
      {"250 Cyrillic letters", cyrillic, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const json results = bot.results(row.text);
    if (!row.titles.empty()) {
      EXPECT_EQ(titles(results), row.titles);
    }
    ASSERT_FALSE(results.empty());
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
  const json a = bot.results("a");
  EXPECT_EQ(a[6]["message_text"], "a\u20D7");
  EXPECT_EQ(a[4]["message_text"], "2");
  EXPECT_EQ(bot.results("ab")[10]["message_text"], "01100001 01100010 ");
}

// Telegram refuses a whole answer for one over-long text, so such a font is left out instead.
TEST(QuorvelResults, RenderingsOverTheLimitAreLeftOutAndTheRestKeepGaplessIds) {
  const Quorvel bot;
  const json results = bot.results(std::string(256, 'c'));  // "c" carries 30 marks: about 8000 units
  const auto names = titles(results);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Cursed"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Binary"), 1);  // 2304 characters still fit
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i]["id"], i + 1);

  const json shortText = bot.results("Hi");
  EXPECT_EQ(titles(shortText)[3], "Cursed");  // short texts keep every font
}

TEST(QuorvelResults, BlankTextsGetOnlyVisibleRenderings) {
  const Quorvel bot;
  for (const auto& r : bot.results("   ")) {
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

TEST_F(InlineAnswerTest, EveryAnswerIsAcceptedByTheService) {
  std::string cyrillic;
  for (int i = 0; i < 250; ++i) cyrillic += "я";
  for (const std::string& text : {std::string("a"), std::string("Hello, World! 42"), std::string(256, 'z'), cyrillic,
                                  std::string("😀 emoji ✓"), std::string("   ")}) {
    SCOPED_TRACE(text.substr(0, 20));
    const auto answers = answer(text);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 200) << answers[0].answer;
    EXPECT_EQ(answers[0].params.at("cache_time"), "604800");
    EXPECT_EQ(answers[0].params.count("is_personal"), 0u);
    EXPECT_EQ(json::parse(answers[0].params.at("results")), bot.results(text));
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
// flight while the batch goes on, another chat's reply goes out beside it, and a second /start in
// the same chat waits until the first reply has ended. Fails if the reply is synchronous (the
// inline query waits), if replies to one chat overlap, or if one chat's reply waits for another's.
TEST_F(CommandStartTest, RepliesGoOutBesideTheRestAndOneAfterAnotherPerChat) {
  ASSERT_TRUE(manager->registerCommand(std::make_unique<CommandStart>()));
  std::vector<std::string> queries;
  manager->setInlineQueryHandler([&queries](TelegramAPI::Manager*, TelegramAPI::InlineQuery& q) {
    queries.push_back(q.query);
    return true;
  });
  api.holdAnswers("sendMessage");
  api.queueMessage("/start", 1);
  api.queueMessage("/start", 1);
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
  api.releaseAnswers("sendMessage");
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
