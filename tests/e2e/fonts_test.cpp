// The styles config.json chooses, as the real confined bot offers them and --check shows them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "fonts/treeanswer.h"
#include "runningbot.h"
#include "styles.h"

namespace {

struct Text {
  std::string text;
  // ASCII with letters in every word: every style changes it, and the answer is the one the bot gave
  // before it left out what changes nothing.
  bool asBefore;
  // Every style of the default changes it or leaves it as it is: the results that change nothing go.
  bool changesLeftOut;
};

const std::vector<Text> TEXTS = {
    {"a", true, false},
    {"Hello, World! 42", true, false},
    {"q\"\\/\n\t\x01 (x)?", true, false},
    {"\u041F\u0440\u0438\u0432\u0435\u0442 \U0001F600 e\u0301 \U0001F1E9\U0001F1EA", false, false},
    {std::string(256, 'c'), true, false},
    {"\u3000", false, false},
    {"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440!", false, true},
    {"\u4F60\u597D\uFF0C\u4E16\u754C", false, true},
    {"\U0001F44D\U0001F3FD\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E9\U0001F1EA1\uFE0F\u20E3", false, true},
};

// Sends every text as an inline query at once and returns the answer to each, in the texts' order.
std::vector<emulator::Request> answersTo(Bot& bot, std::vector<std::string>& ids) {
  for (const Text& t : TEXTS) bot.api.queueInlineQuery(t.text, 1001, &ids.emplace_back());
  EXPECT_TRUE(bot.api.waitFor("answerInlineQuery", TEXTS.size(), WAIT)) << bot.process->console();
  std::vector<emulator::Request> answers(TEXTS.size());
  for (const auto& answer : bot.api.requests("answerInlineQuery"))
    for (size_t i = 0; i < ids.size(); ++i)
      if (answer.params.count("inline_query_id") && answer.params.at("inline_query_id") == ids[i]) answers[i] = answer;
  return answers;
}

// Each result differs from the text and from every one before it; they are numbered 1, 2, 3...
void expectOnlyChanges(const json& results, const std::string& text) {
  EXPECT_FALSE(results.empty());
  std::set<std::string> seen;
  for (size_t i = 0; i < results.size(); ++i) {
    const std::string rendered = results[i].at("message_text");
    EXPECT_EQ(results[i].at("id"), i + 1);
    EXPECT_NE(rendered, text) << results[i].at("title");
    EXPECT_TRUE(seen.insert(rendered).second) << results[i].at("title") << " repeats an earlier result";
  }
}

// Without a fonts setting the bot offers the thirteen, their results written as the document tree
// would serialise them. An ASCII text with letters in every word gets the very answer the bot gave
// before it left out results; Cyrillic, CJK and emoji get only the results that change them.
TEST(Fonts, WithoutTheSettingTheThirteen) {
  Bot bot;
  bot.start();
  std::vector<std::string> ids;
  const auto answers = answersTo(bot, ids);
  ASSERT_EQ(answers.size(), TEXTS.size());
  for (size_t i = 0; i < TEXTS.size(); ++i) {
    const std::string& text = TEXTS[i].text;
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_EQ(answers[i].status, 200) << answers[i].answer;
    EXPECT_EQ(answers[i].body, treeAnswerBody(makeCatalogue(), ids[i], text));
    if (TEXTS[i].asBefore) {
      EXPECT_EQ(answers[i].body, treeAnswerBody(everyRendering(makeCatalogue(), text), ids[i]));
    }
    if (TEXTS[i].changesLeftOut) expectOnlyChanges(json::parse(answers[i].params.at("results")), text);
  }
  bot.stop();
}

// "all" offers every style within Telegram's 50 results, a list its styles in its order, and the
// service takes every answer; Cyrillic, CJK and emoji get only the results that change them.
TEST(Fonts, AllOrAListComesBackInItsOrder) {
  const struct {
    const char* name;
    json setting;
    std::vector<std::string> titles;
  } rows[] = {
      {"all", "all", allStyles()},
      {"a list",
       json::array({"Upside Down", "Bold", "Fancy", "Strikethrough", "Old Phone"}),
       {"Upside Down", "Bold", "Fancy", "Strikethrough", "Old Phone"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bot bot;
    reconfigure(bot, json::object(), {{"fonts", row.setting}});
    bot.start();
    std::vector<std::string> ids;
    const auto answers = answersTo(bot, ids);
    ASSERT_EQ(answers.size(), TEXTS.size());
    const auto fonts = makeFonts(row.titles);
    for (size_t i = 0; i < TEXTS.size(); ++i) {
      SCOPED_TRACE(TEXTS[i].text.substr(0, 20));
      EXPECT_EQ(answers[i].status, 200) << answers[i].answer;
      const json results = json::parse(answers[i].params.at("results"));
      EXPECT_LE(results.size(), 50u);
      std::vector<std::string> titles, expected;
      for (const json& r : results) titles.push_back(r.at("title"));
      for (const InlineResult& r : inlineResults(fonts, TEXTS[i].text)) expected.emplace_back(r.title);
      EXPECT_EQ(titles, expected);
      if (TEXTS[i].changesLeftOut) expectOnlyChanges(results, TEXTS[i].text);
    }
    EXPECT_EQ(json::parse(answers[0].params.at("results")).size(), row.titles.size()) << "one letter: every style";
    bot.stop();
  }
}

struct BadFontsRow {
  const char* name;
  json setting;
  const char* fatal;
};

class BadFonts : public testing::TestWithParam<BadFontsRow> {};

// A setting the bot can't use stops the start before the confinement, with status 1 and one FATAL
// line that names what is wrong.
TEST_P(BadFonts, StopTheStartWithOneFatalLine) {
  Bot bot;
  reconfigure(bot, json::object(), {{"fonts", GetParam().setting}});
  bot.process->start();
  const auto status = bot.process->waitForExit(WAIT);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << bot.process->console();
  const std::string console = bot.process->console();
  const auto fatal = console.find(std::string("[FATAL] config.json: ") + GetParam().fatal);
  EXPECT_NE(fatal, std::string::npos) << console;
  EXPECT_EQ(console.find("[FATAL] ", fatal + 1), std::string::npos) << console;
  EXPECT_EQ(console.find("new userid"), std::string::npos) << "confined before the failure";
  EXPECT_EQ(bot.count("getMe"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BadFonts,
    testing::Values(BadFontsRow{"unknown", json::array({"Bold", "Boldd"}), "fonts: no style is called \"Boldd\""},
                    BadFontsRow{"twice", json::array({"Bold", "Italic", "Bold"}), "fonts: \"Bold\" stands twice"},
                    BadFontsRow{"empty", json::array(), "fonts names no style"},
                    BadFontsRow{"51", json(std::vector<std::string>(51, "Bold")),
                                "fonts names 51 styles; an answer holds at most 50"},
                    BadFontsRow{"not a title", json::array({7}), "fonts must list style titles as strings, not 7"},
                    BadFontsRow{"neither", json("everything"),
                                "fonts must be \"all\" or an array of style titles, not \"everything\""}),
    [](const auto& info) {
      return std::string(info.param.name) == "51" ? std::string("many") : [&] {
        std::string name = info.param.name;
        for (char& c : name)
          if (c == ' ') c = '_';
        return name;
      }();
    });

// --check shows the styles in force, in their order.
TEST(Fonts, CheckShowsTheStyles) {
  const struct {
    const char* name;
    std::optional<json> setting;
    std::string line;
  } rows[] = {
      {"default", std::nullopt,
       "  fonts                 13: Fancy, Fraktur, Double, Cursed, Old Phone, monospace, Vector, Circles, Boxes, "
       "Negative Circles, Negative Boxes, Binary, WIDE (default)\n"},
      {"all", json("all"), "  fonts                 32: Fancy, Fraktur, "},
      {"a list", json::array({"Sans", "Bold"}), "  fonts                 2: Sans, Bold\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bot bot;
    if (row.setting) reconfigure(bot, json::object(), {{"fonts", *row.setting}});
    const std::string out = (bot.process->dir() / "check.txt").string();
    const pid_t child = ::fork();
    if (child == 0) {
      // Only async-signal-safe calls between fork and exec: the emulator's threads run in the parent.
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (::chdir(bot.process->dir().c_str()) != 0 || fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
      ::execl(QUORVEL_BINARY, QUORVEL_BINARY, "--check", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(holds(contentOf(out), row.line)) << contentOf(out);
  }
}

}  // namespace
