// quorvel --check and the other options: what an administrator sees before a start.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "proxyserver.h"
#include "runningbot.h"
#include "telegram/manager.h"

namespace {

struct Ran {
  int status = -1;
  std::string out, err;
};

// The real binary with `args`, in `dir`; standard output and error kept apart, or standard output
// on `outPath` when it is given.
Ran runIn(const std::filesystem::path& dir, std::vector<std::string> args, const std::string& outPath = "") {
  const std::string binary = QUORVEL_BINARY;
  const auto out = outPath.empty() ? dir / "stdout.txt" : std::filesystem::path(outPath), err = dir / "stderr.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    const int o = outPath.empty() ? ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : ::open(out.c_str(), O_WRONLY);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path, nullptr};
    ::execve(binary.c_str(), argv.data(), envp);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  Ran ran{WIFEXITED(status) ? WEXITSTATUS(status) : -1, outPath.empty() ? contentOf(out) : "", contentOf(err)};
  if (outPath.empty()) std::filesystem::remove(out);
  std::filesystem::remove(err);
  return ran;
}

// A check must exit as a start would, say why on standard error when it fails, and never show the
// token; a good one prints the settings on standard output and leaves no log.txt behind.
TEST(Check, ExitsAsAStartWouldAndShowsTheSettingsWithoutTheToken) {
  struct Row {
    const char* name;
    std::function<void(Bot&)> arrange;
    int status;
    std::vector<std::string> out;  // parts standard output holds; nothing at all when empty
    const char* err;               // a part standard error holds; empty when it must be empty
  };
  const Row rows[] = {
      {"good",
       [](Bot&) {},
       0,
       {"config.json is usable: the Bot API accepts the token of @quorvel_test_bot\n",
        "  telegram.apikey       the token of bot 123456\n", "  telegram.concurrency  32\n",
        "  telegram.proxy        none\n",
        "  log.level             info when the console is systemd's journal, trace elsewhere (default)\n",
        "inline mode: on\n"},
       ""},
      {"log level and concurrency",
       [](Bot& bot) {
         reconfigure(bot, {{"concurrency", 4}}, {{"log", {{"level", "warn"}}}});
       },
       0,
       {"  telegram.concurrency  4\n", "  log.level             warn\n"},
       ""},
      {"the example the package ships, its token the emulator's",
       [](Bot& bot) {
         std::ifstream file(QUORVEL_EXAMPLE_CONFIG);
         json example = json::parse(file);
         json telegram = example.at("telegram");
         telegram.erase("apikey");
         example.erase("telegram");
         reconfigure(bot, telegram, example);
       },
       0,
       {"config.json is usable: "},
       ""},
      {"refused token",
       [](Bot& bot) { bot.api.setRefusal("getMe", 401, "Unauthorized"); },
       1,
       {},
       "[FATAL] can't start the Telegram client"},
      {"bad log level",
       [](Bot& bot) {
         reconfigure(bot, json::object(), {{"log", {{"level", "loud"}}}});
       },
       1,
       {},
       "log.level must be one of fatal, error, warn, note, info, debug, trace, not \"loud\""},
      {"unreachable",
       [](Bot& bot) {
         reconfigure(bot, {{"baseurl", "http://127.0.0.1:1/bot"}});
       },
       75,
       {},
       "trying again later may succeed"},
      // An operator's slips once exited with 75, and so restarted the bot every 10 s for ever.
      {"a token pasted with its line break",
       [](Bot& bot) { reconfigure(bot, {{"apikey", bot.api.token() + "\n"}}); },
       1,
       {},
       "[FATAL] config.json: telegram.apikey ends with a blank or a line break (pasted with it?): remove it"},
      {"a blank inside the token",
       [](Bot& bot) {
         std::string token = bot.api.token();
         reconfigure(bot, {{"apikey", token.insert(token.find(':') + 3, " ")}});
       },
       1,
       {},
       "[FATAL] config.json: telegram.apikey holds a blank"},
      {"an IDN host",
       [](Bot& bot) {
         reconfigure(bot, {{"baseurl", "https://b\xc3\xbc" "cher.example/bot"}});
       },
       1,
       {},
       "is not ASCII; write it in its punycode form (xn--...)"},
      {"a proxy on port 0",
       [](Bot& bot) {
         reconfigure(bot, {{"proxy", "http://127.0.0.1:0"}});
       },
       1,
       {},
       "[FATAL] config.json: telegram.proxy names port 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bot bot;
    row.arrange(bot);
    const Ran ran = runIn(bot.process->dir(), {"--check"});
    EXPECT_EQ(ran.status, row.status) << ran.out << ran.err;
    if (row.out.empty()) {
      EXPECT_EQ(ran.out, "");
    }
    for (const std::string& part : row.out) EXPECT_TRUE(holds(ran.out, part)) << part << "\nin\n" << ran.out;
    if (*row.err) {
      EXPECT_TRUE(holds(ran.err, row.err)) << ran.err;
      EXPECT_EQ(ran.err.find("[FATAL] "), ran.err.rfind("[FATAL] ")) << "one FATAL line\n" << ran.err;
    } else {
      EXPECT_EQ(ran.err, "");
    }
    EXPECT_FALSE(holds(ran.out + ran.err, bot.api.token()));
    EXPECT_FALSE(std::filesystem::exists(bot.process->dir() / "log.txt"));
    EXPECT_EQ(bot.api.requests("getUpdates").size(), 0u) << "a check polls nothing";
  }
}

// The proxy's password is as secret as the token.
TEST(Check, ShowsAProxyWithoutItsPassword) {
  if (!ProxyServer::installed(ProxyServer::HTTP)) GTEST_SKIP() << "tinyproxy is not installed";
  ProxyServer proxy({ProxyServer::HTTP, "keeper", "s3cret-pass", ""});
  Bot bot;
  const std::string address = "http://keeper:s3cret-pass@127.0.0.1:" + std::to_string(proxy.port());
  reconfigure(bot, {{"proxy", address}});
  const Ran ran = runIn(bot.process->dir(), {"--check"});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_TRUE(holds(ran.out, "  telegram.proxy        http://127.0.0.1:" + std::to_string(proxy.port()) +
                                 " (its user name and password not shown)\n"))
      << ran.out;
  EXPECT_FALSE(holds(ran.out + ran.err, "s3cret")) << ran.out << ran.err;
}

// The base address may hold a user and password too (a front that asks for them): shown without.
TEST(Check, ShowsABaseAddressWithoutItsPassword) {
  Bot bot;
  std::string address = bot.api.baseUrl();
  reconfigure(bot, {{"baseurl", address.insert(address.find("://") + 3, "keeper:s3cret-pass@")}});
  const Ran ran = runIn(bot.process->dir(), {"--check"});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_TRUE(holds(ran.out, "  telegram.baseurl      " + bot.api.baseUrl() + " (its user name and password not shown)\n"))
      << ran.out;
  EXPECT_FALSE(holds(ran.out + ran.err, "s3cret")) << ran.out << ran.err;
}

// While a webhook is set, polling gets nothing: a check names it, its secret path (the token) not
// shown, and leaves it set; a start deletes it.
TEST(Check, NamesAWebhookSetOnTheTokenAndLeavesIt) {
  Bot bot;
  TelegramAPI::Manager setter(bot.api.token(), bot.api.baseUrl());
  ASSERT_TRUE(setter.call("setWebhook", json{{"url", "https://hook.example/bot" + bot.api.token() + "/in"}}.dump()).ok);
  const Ran ran = runIn(bot.process->dir(), {"--check"});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_TRUE(holds(ran.out, "webhook: https://hook.example/bot<token>/in is set; a start deletes it and polls (the "
                             "updates waiting are kept)\n"))
      << ran.out;
  EXPECT_EQ(setter.call("getWebhookInfo").result.value("url", ""), "https://hook.example/bot" + bot.api.token() + "/in");
  EXPECT_EQ(bot.api.requests("deleteWebhook").size(), 0u);
}

// Options other than the three are a wrong invocation: status 2 and the usage on standard error,
// without starting anything.
TEST(Options, HelpAndVersionOnStandardOutputAnythingElseIsUsageOnStandardError) {
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  };
  const Row rows[] = {
      {{"--help"}, 0, "Usage: quorvel [--check | --version | --help]\n", ""},
      {{"--version"}, 0, "quorvel 1.0.0\n", ""},
      {{"--chek"}, 2, "", "quorvel: unknown option '--chek'\nUsage: quorvel [--check | --version | --help]\n"},
      {{"--check", "--version"}, 2, "", "quorvel: one option at most\nUsage: quorvel"},
      {{""}, 2, "", "quorvel: unknown option ''\n"},
  };
  Bot bot;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    const Ran ran = runIn(bot.process->dir(), row.args);
    EXPECT_EQ(ran.status, row.status);
    EXPECT_EQ(ran.out.rfind(row.out, 0), 0u) << ran.out;
    EXPECT_EQ(ran.err.rfind(row.err, 0), 0u) << ran.err;
    if (!*row.out) {
      EXPECT_EQ(ran.out, "");
    }
    if (!*row.err) {
      EXPECT_EQ(ran.err, "");
    }
  }
  EXPECT_EQ(bot.api.requests().size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(bot.process->dir() / "log.txt"));
}

// An answer that did not reach standard output (a full disk) once exited 0 all the same.
TEST(Options, OutputThatCannotBeWrittenIsStatus74AndALineOnStandardError) {
  Bot bot;
  for (const char* option : {"--check", "--version", "--help"}) {
    SCOPED_TRACE(option);
    const Ran ran = runIn(bot.process->dir(), {option}, "/dev/full");
    EXPECT_EQ(ran.status, 74);
    EXPECT_EQ(ran.err, "quorvel: can't write to standard output: No space left on device\n");
  }
}

}  // namespace
