#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quorvel.h"
#include "styles.h"

extern char** environ;

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program with `args`, `input` on its standard input, in a directory of its own that holds
// `config` as config.json when it is not empty; both outputs go to files.
Outcome runPreview(const std::vector<std::string>& args, const std::string& input = "",
                   const std::string& config = "") {
  const auto dir = std::filesystem::path(testing::TempDir()) / ("preview-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "in", std::ios::binary) << input;
  if (!config.empty()) std::ofstream(dir / "config.json") << config;

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addchdir_np(&files, dir.c_str());
  posix_spawn_file_actions_addopen(&files, 0, (dir / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argvStrings = {QUORVEL_PREVIEW};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  Outcome outcome;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, QUORVEL_PREVIEW, &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return outcome;
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = slurp(dir / "out");
  outcome.err = slurp(dir / "err");
  std::filesystem::remove_all(dir);
  return outcome;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The bot's answer to each text, in the preview's layout: number, font name padded to the longest
// name of that answer, rendering.
std::vector<std::string> botAnswer(const std::vector<std::string>& texts,
                                   const std::vector<std::string>& styles = defaultStyles()) {
  const Quorvel bot(makeFonts(styles));
  std::vector<std::string> out;
  for (const auto& text : texts) {
    const auto results = TelegramAPI::json::parse(bot.answerBody("1", text)).at("results");
    size_t width = 0;
    for (const auto& r : results) width = std::max(width, r["title"].get<std::string>().size());
    for (const auto& r : results) {
      std::string number = std::to_string(r["id"].get<unsigned>());
      std::string title = r["title"];
      out.push_back(std::string(2 - std::min<size_t>(2, number.size()), ' ') + number + "  " + title +
                    std::string(width - title.size(), ' ') + "  " + r["message_text"].get<std::string>());
    }
  }
  return out;
}

// The preview shows what the bot answers: the same numbers, fonts, renderings and left-out fonts,
// whether the text comes from the arguments (joined by blanks) or line by line from standard input.
TEST(Preview, PrintsTheBotsAnswer) {
  const std::string longCursed(256, 'c');        // Cursed and Binary are too long for Telegram and left out
  const std::string mebibyte(1024 * 1024, 'a');  // the longest line read: every rendering too long
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> texts;  // the texts the bot would be asked
  } rows[] = {
      {"one byte: every font", {"a"}, "", {"a"}},
      {"arguments joined by blanks", {"Hello,", "World!"}, "", {"Hello, World!"}},
      {"non-ASCII passes through", {"Привет 🎉"}, "", {"Привет 🎉"}},
      // U+0080, U+0800, U+D7FF, U+10000 and U+10FFFF: the first and last of each range that is taken
      {"the edges of well-formed UTF-8",
       {"\xc2\x80 \xe0\xa0\x80 \xed\x9f\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
       "",
       {"\xc2\x80 \xe0\xa0\x80 \xed\x9f\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"}},
      {"fonts left out keep the numbers gapless", {longCursed}, "", {longCursed}},
      {"blank text: only visible renderings", {"   "}, "", {"   "}},
      {"a text after -- may start with a dash", {"--", "-x", "--help"}, "", {"-x --help"}},
      {"each line of standard input", {}, "a\nab\n", {"a", "ab"}},
      {"the last line needs no line feed", {}, "Hi\nyo", {"Hi", "yo"}},
      {"an empty line gets no answer", {}, "\nab\n", {"", "ab"}},
      {"no input, no output", {}, "", {}},
      {"a line of 1 MiB", {}, "Hi\n" + mebibyte + "\nyo\n", {"Hi", mebibyte, "yo"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome o = runPreview(row.args, row.input);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(lines(o.out), botAnswer(row.texts));
  }
}

// The styles are the bot's: those config.json in the current directory chooses, unless an option
// chooses others; the default thirteen without either. Fails when the preview ignores the file or
// the option, loses their order, or lets the file win over the option.
TEST(Preview, ShowsTheChosenStyles) {
  const struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string config;
    std::vector<std::string> styles;
  } rows[] = {
      {"every style", {"--all", "a"}, "", allStyles()},
      {"--fonts all", {"--fonts", "all", "a"}, "", allStyles()},
      {"titles in their order", {"--fonts", "Upside Down, Bold,Fancy", "Hi"}, "", {"Upside Down", "Bold", "Fancy"}},
      {"config.json's choice",
       {"Hi"},
       R"({"fonts": ["Sans", "WIDE"], "telegram": {"apikey": "1:x"}})",
       {"Sans", "WIDE"}},
      {"config.json's all", {"Hi"}, R"({"fonts": "all"})", allStyles()},
      {"config.json without fonts", {"Hi"}, R"({"telegram": {"apikey": "1:x"}})", defaultStyles()},
      {"the option over config.json", {"--fonts", "Bold", "Hi"}, R"({"fonts": ["Sans"]})", {"Bold"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome o = runPreview(row.args, "", row.config);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(lines(o.out), botAnswer({row.args.back()}, row.styles));
  }
}

TEST(Preview, LineLayout) {
  const auto out = lines(runPreview({"a"}).out);
  ASSERT_EQ(out.size(), 13u);
  EXPECT_EQ(out[0], " 1  Fancy             \U0001D4EA");
  EXPECT_EQ(out[6], " 7  Vector            a\u20D7");
  EXPECT_EQ(out[12], "13  WIDE              \uFF41");
}

// quorvel(8) sent readers to --all to see the styles, which waits for text on standard input: --list
// names every style once, in the order "all" offers them, marks the default thirteen, and reads no
// input. Each title it prints is one --fonts takes.
TEST(Preview, ListNamesEveryStyleAndMarksTheDefaultOnes) {
  const Outcome o = runPreview({"--list"}, "a line that must not be answered\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  const auto listed = lines(o.out);
  ASSERT_EQ(listed.size(), allStyles().size()) << o.out;
  const auto& defaults = defaultStyles();
  for (size_t i = 0; i < listed.size(); ++i) {
    const std::string& title = allStyles()[i];
    SCOPED_TRACE(title);
    ASSERT_TRUE(listed[i].starts_with(title + "  ")) << listed[i];
    const bool byDefault = std::find(defaults.begin(), defaults.end(), title) != defaults.end();
    EXPECT_EQ(listed[i].find("  default  ") != std::string::npos, byDefault) << listed[i];
    std::string sample = listed[i].substr(title.size());
    sample.erase(0, sample.find_first_not_of(' '));
    if (sample.starts_with("default")) sample.erase(0, 7);
    EXPECT_NE(sample.find_first_not_of(' '), std::string::npos) << "a sample follows: " << listed[i];
    EXPECT_EQ(runPreview({"--fonts", title, "a"}).status, 0);
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--list", "a"},
                                               std::vector<std::string>{"--all", "--list"}}) {
    const Outcome wrong = runPreview(args);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_TRUE(wrong.err.starts_with("quorvel-preview: --list stands alone\n")) << wrong.err;
  }
}

// Invalid UTF-8 and a text over 1 MiB are refused with one line on standard error and status 1,
// nothing of that text on standard output; a wrong invocation is status 2; --help is usage on
// standard output.
TEST(Preview, RefusalsAndUsage) {
  const std::string overMebibyte(1024 * 1024 + 1, 'a');
  const std::vector<std::string> nineArguments(9, std::string(120 * 1024, 'a'));  // an argument is at most 128 KiB
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string outStart;  // what standard output begins with
    std::string errStart;  // what standard error begins with
  } rows[] = {
      {"help", {"--help"}, "", 0, "usage: quorvel-preview", ""},
      {"unknown option", {"-x"}, "", 2, "", "quorvel-preview: unknown option '-x'"},
      {"stray byte", {"ab\xff"}, "", 1, "", "quorvel-preview: the text is not valid UTF-8 (byte 3)"},
      // Overlong forms and surrogates are refused at their first byte.
      {"overlong slash", {"\xc0\xaf"}, "", 1, "", "quorvel-preview: the text is not valid UTF-8 (byte 1)"},
      {"overlong, two bytes", {"\xc1\xbf"}, "", 1, "", "quorvel-preview: the text is not valid UTF-8 (byte 1)"},
      {"overlong, three bytes", {"\xe0\x80\xaf"}, "", 1, "", "quorvel-preview: the text is not valid UTF-8 (byte 1)"},
      {"overlong, three bytes, highest",
       {"a\xe0\x9f\xbf"},
       "",
       1,
       "",
       "quorvel-preview: the text is not valid UTF-8 (byte 2)"},
      {"overlong, four bytes",
       {"\xf0\x8f\xbf\xbf"},
       "",
       1,
       "",
       "quorvel-preview: the text is not valid UTF-8 (byte 1)"},
      {"surrogate", {"\xed\xa0\x80"}, "", 1, "", "quorvel-preview: the text is not valid UTF-8 (byte 1)"},
      {"surrogate, highest", {"\xed\xbf\xbf"}, "", 1, "", "quorvel-preview: the text is not valid UTF-8 (byte 1)"},
      {"past U+10FFFF", {"\xf4\x90\x80\x80"}, "", 1, "", "quorvel-preview: the text is not valid UTF-8"},
      {"cut short at the end", {"x\xe2\x82"}, "", 1, "", "quorvel-preview: the text is not valid UTF-8 (byte 2)"},
      {"bad line after a good one", {}, "ok\n\xfe\n", 1, " 1  Fancy", "quorvel-preview: line 2 is not valid UTF-8"},
      {"line over 1 MiB",
       {},
       "ok\n" + overMebibyte + "\nok\n",
       1,
       " 1  Fancy",
       "quorvel-preview: line 2 is longer than 1 MiB"},
      {"over 1 MiB without a line feed", {}, overMebibyte, 1, "", "quorvel-preview: line 1 is longer than 1 MiB"},
      {"arguments over 1 MiB", nineArguments, "", 1, "", "quorvel-preview: the text is longer than 1 MiB"},
      {"unknown style",
       {"--fonts", "Bold,Nope", "a"},
       "",
       1,
       "",
       "quorvel-preview: --fonts: no style is called \"Nope\""},
      {"a title that is not UTF-8",
       {"--fonts", "Bold,\xff", "a"},
       "",
       1,
       "",
       "quorvel-preview: --fonts: no style is called \"\xEF\xBF\xBD\""},
      {"a style twice", {"--fonts", "Bold,Bold", "a"}, "", 1, "", "quorvel-preview: --fonts: \"Bold\" stands twice"},
      {"--fonts without titles", {"--fonts"}, "", 2, "", "quorvel-preview: --fonts needs the styles' titles"},
      {"styles chosen twice",
       {"--all", "--fonts", "Bold", "a"},
       "",
       2,
       "",
       "quorvel-preview: the styles are chosen once"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome o = runPreview(row.args, row.input);
    EXPECT_EQ(o.status, row.status) << o.err;
    EXPECT_EQ(o.out.substr(0, row.outStart.size()), row.outStart);
    if (row.outStart.empty()) {
      EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(o.err.substr(0, row.errStart.size()), row.errStart);
    if (row.status == 1) {
      EXPECT_EQ(lines(o.err).size(), 1u) << o.err;
    }
    if (row.errStart.empty()) {
      EXPECT_EQ(o.err, "");
    }
  }
  // A config.json the bot would refuse stops the preview too, with the bot's reason.
  std::string zeros = "0";  // and the object and its array: past the bound of values
  for (int i = 1; i < 500000; ++i) zeros += ",0";
  const struct {
    const char* name;
    std::string config;
    std::string err;
  } configs[] = {
      {"unknown style", R"({"fonts": ["Bold", "Boldd"]})",
       "quorvel-preview: config.json: fonts: no style is called \"Boldd\""},
      {"empty", R"({"fonts": []})", "quorvel-preview: config.json: fonts names no style"},
      {"not JSON", "{fonts", "quorvel-preview: config.json is not valid JSON"},
      // Deep: the walk of the tree overflowed the stack.
      {"nested 200000 deep", R"({"fonts":)" + std::string(200000, '[') + std::string(200000, ']') + "}",
       "quorvel-preview: config.json nests arrays and objects more than 256 levels deep"},
      {"500000 fonts", R"({"fonts":[)" + zeros + "]}", "quorvel-preview: config.json holds more than 500000 values"},
  };
  for (const auto& c : configs) {
    SCOPED_TRACE(c.name);
    const Outcome o = runPreview({"a"}, "", c.config);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(lines(o.err).size(), 1u) << o.err;
  }
  // A config.json that is not a regular file once aborted the preview (a directory) or held it for ever
  // (a FIFO, last for that): named so, as the bot names it.
  const auto dir = std::filesystem::path(testing::TempDir()) / ("preview-" + std::to_string(getpid()));
  for (const std::string kind : {"directory", "FIFO"}) {
    SCOPED_TRACE(kind);
    std::filesystem::create_directories(dir);
    if (kind == "directory")
      std::filesystem::create_directory(dir / "config.json");
    else
      ASSERT_EQ(mkfifo((dir / "config.json").c_str(), 0600), 0);
    const Outcome o = runPreview({"a"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "quorvel-preview: config.json is a " + kind + ", not a regular file\n");
  }
}

}  // namespace
