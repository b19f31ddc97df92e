// The styles config.json chooses, as the real confined bot offers them and --check shows them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fonts/treeanswer.h"
#include "runningbot.h"
#include "styles.h"

namespace {

const std::vector<std::string> TEXTS = {"a",
                                        "Hello, World! 42",
                                        "q\"\\/\n\t\x01 (x)?",
                                        "\u041F\u0440\u0438\u0432\u0435\u0442 \U0001F600 e\u0301 \U0001F1E9\U0001F1EA",
                                        std::string(256, 'c'),
                                        "\u3000"};

// Sends every text as an inline query at once and returns the answer to each, in the texts' order.
std::vector<emulator::Request> answersTo(Bot& bot, std::vector<std::string>& ids) {
  for (const std::string& text : TEXTS) bot.api.queueInlineQuery(text, 1001, &ids.emplace_back());
  EXPECT_TRUE(bot.api.waitFor("answerInlineQuery", TEXTS.size(), WAIT)) << bot.process->console();
  std::vector<emulator::Request> answers(TEXTS.size());
  for (const auto& answer : bot.api.requests("answerInlineQuery"))
    for (size_t i = 0; i < ids.size(); ++i)
      if (answer.params.count("inline_query_id") && answer.params.at("inline_query_id") == ids[i]) answers[i] = answer;
  return answers;
}

// Without a fonts setting the bot sends the very bytes it sent before it chose styles at all: the
// thirteen, their results serialised from the document tree.
TEST(Fonts, WithoutTheSettingTheAnswerIsAsBefore) {
  Bot bot;
  bot.start();
  std::vector<std::string> ids;
  const auto answers = answersTo(bot, ids);
  ASSERT_EQ(answers.size(), TEXTS.size());
  for (size_t i = 0; i < TEXTS.size(); ++i) {
    SCOPED_TRACE(TEXTS[i].substr(0, 20));
    EXPECT_EQ(answers[i].status, 200) << answers[i].answer;
    EXPECT_EQ(answers[i].body, treeAnswerBody(makeCatalogue(), ids[i], TEXTS[i]));
  }
  bot.stop();
}

// "all" offers every style within Telegram's 50 results, a list its styles in its order, and the
// service takes every answer.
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
      SCOPED_TRACE(TEXTS[i].substr(0, 20));
      EXPECT_EQ(answers[i].status, 200) << answers[i].answer;
      const json results = json::parse(answers[i].params.at("results"));
      EXPECT_LE(results.size(), 50u);
      std::vector<std::string> titles, expected;
      for (const json& r : results) titles.push_back(r.at("title"));
      for (const InlineResult& r : inlineResults(fonts, TEXTS[i])) expected.push_back(r.title);
      EXPECT_EQ(titles, expected);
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
      {"all", json("all"), "  fonts                 28: Fancy, Fraktur, "},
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
