// quorvel --check and the other options: what an administrator sees before a start.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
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

// The README's step runs --check as root in /var/lib/quorvel, which the unit's user owns: it once said
// "usable" for a config.json only root could read and for a cafile where the service never sees it,
// and the start failed. Run by root, the check reads as the directory's owner, and warns of a
// cafile in a place the unit hides (ProtectHome=, PrivateTmp=).
TEST(CheckAsRoot, ReadsAsTheDirectorysOwnerAndWarnsOfAFileTheUnitHides) {
  constexpr uid_t NOBODY = 65534;
  const std::string nobody = ::getpwuid(NOBODY) ? ::getpwuid(NOBODY)->pw_name : "uid 65534";
  const std::string tag = std::to_string(::getpid());
  // Beside /var/lib/quorvel, outside /tmp (a file beside config.json is one the service sees) and
  // wherever the build is, which its owner may not be let into.
  const auto dir = std::filesystem::path("/var/lib") / ("quorvel-check-test-" + tag);
  struct stat rootDir {};
  ASSERT_EQ(::stat("/root", &rootDir), 0);
  const bool ownerEntersRoot = (rootDir.st_mode & S_IXOTH) != 0;
  struct Row {
    const char* name;
    std::string cafile;  // where the emulator's certificate goes, relative to the directory or absolute
    bool configOwnersOwn;
    int status;
    std::string err;  // a part of standard error; empty when it must be empty
  };
  const std::string hidden = ": the service started by quorvel.service would not find it; put it beside config.json";
  const Row rows[] = {
      {"the owner's files beside each other", "ca.pem", true, 0, ""},
      {"config.json root's, mode 0600", "ca.pem", false, 1,
       "[FATAL] config.json in " + dir.string() + " can't be read by " + nobody +
           ", whom the bot runs as (Permission denied; it is root's, mode 0600: chown " + nobody + " config.json)"},
      {"a cafile under /tmp", "/tmp/quorvel-check-" + tag + "/ca.pem", true, 0,
       "[WARN ] telegram.cafile /tmp/quorvel-check-" + tag +
           "/ca.pem is under /tmp, where the service has a directory of its own (PrivateTmp=yes)" + hidden},
      {"a cafile under /var/tmp", "/var/tmp/quorvel-check-" + tag + "/ca.pem", true, 0,
       "is under /var/tmp, where the service has a directory of its own (PrivateTmp=yes)" + hidden},
      // Unless /root lets others in, the owner can't read it either: then the start's FATAL follows.
      {"a cafile under /root", "/root/quorvel-check-" + tag + "/ca.pem", true, ownerEntersRoot ? 0 : 1,
       "[WARN ] telegram.cafile /root/quorvel-check-" + tag +
           "/ca.pem is under /root, which the service can't enter (ProtectHome=yes)" + hidden},
  };
  // Gone however the row ends.
  struct Removed {
    std::filesystem::path path;
    ~Removed() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bot bot(true);
    reconfigure(bot, {{"cafile", row.cafile}});
    const Removed made{dir};
    std::filesystem::create_directory(dir);
    std::filesystem::copy_file(bot.process->dir() / "config.json", dir / "config.json");
    const std::filesystem::path ca = row.cafile.starts_with("/") ? std::filesystem::path(row.cafile) : dir / row.cafile;
    const Removed placed{row.cafile.starts_with("/") ? ca.parent_path() : dir};
    std::filesystem::create_directories(ca.parent_path());
    std::ofstream(ca) << bot.api.caPem();
    ASSERT_EQ(::chown(dir.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(::chown(ca.parent_path().c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(::chown(ca.c_str(), NOBODY, NOBODY), 0);
    if (row.configOwnersOwn) {
      ASSERT_EQ(::chown((dir / "config.json").c_str(), NOBODY, NOBODY), 0);
    }
    const Ran ran = runIn(dir, {"--check"});
    EXPECT_EQ(ran.status, row.status) << ran.out << ran.err;
    if (row.err.empty()) {
      EXPECT_EQ(ran.err, "");
    } else {
      EXPECT_TRUE(holds(ran.err, row.err)) << ran.err;
    }
    EXPECT_EQ(holds(ran.out, "checked as " + nobody + ", the owner of the directory, whom a start runs as\n"),
              row.status == 0)
        << ran.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "log.txt"));
  }
}

// A directory without config.json (a start in the wrong place) once got a log.txt and a FATAL line
// that named no directory.
TEST(Check, NoConfigJsonNamesTheDirectoryAndLeavesNothingThere) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--check"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(args.empty() ? "a start" : args[0]);
    Bot bot;
    const auto dir = bot.process->dir();
    std::filesystem::remove(dir / "config.json");
    const Ran ran = runIn(dir, args);
    EXPECT_EQ(ran.status, 1);
    EXPECT_TRUE(holds(ran.err, "[FATAL] no config.json in " + dir.string() +
                                   ": the bot reads its token from config.json in the directory it starts in\n"))
        << ran.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 0) << "left in " << dir;
    EXPECT_EQ(bot.api.requests().size(), 0u);
  }
}

// A base address that ends in /bot/ got a 404 and "check the token"; one without /bot got curl's "bad/illegal
// format": both are said as the address's fault, with the shape it must have.
TEST(Check, ABaseAddressNotEndingInBotIsSaidWithTheShapeItMustHave) {
  const std::string shape =
      "telegram.baseurl is the address the token follows: it ends in /bot, with no slash after it, as "
      "https://api.telegram.org/bot does";
  Bot bot;
  std::string base = bot.api.baseUrl();
  for (const std::string& address : {base + "/", base.substr(0, base.size() - 4), base.substr(0, base.size() - 3)}) {
    SCOPED_TRACE(address);
    reconfigure(bot, {{"baseurl", address}});
    const Ran ran = runIn(bot.process->dir(), {"--check"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_TRUE(holds(ran.err, shape)) << ran.err;
    EXPECT_FALSE(holds(ran.err, "check the token")) << ran.err;
  }
  // The right shape with a token the service refuses still points at the token.
  bot.api.setRefusal("getMe", 401, "Unauthorized");
  reconfigure(bot, json::object());
  const Ran refused = runIn(bot.process->dir(), {"--check"});
  EXPECT_TRUE(holds(refused.err, "check the token in config.json")) << refused.err;
}

// Once getMe has proven the token, one line names the version and the bot it runs for.
TEST(Start, NamesTheVersionAndTheBotOnceTheTokenIsProven) {
  Bot bot;
  bot.start();
  bot.stop();
  const std::string console = bot.process->console();
  const std::string line = "[INFO ] quorvel 1.0.0: the Bot API accepts the token of @quorvel_test_bot\n";
  EXPECT_TRUE(holds(console, line)) << console;
  EXPECT_EQ(console.find(line), console.rfind(line));
  EXPECT_LT(console.find(line), console.find("new userid: ")) << console;
}

// A config.json that can't be read or holds a value past what a message shows once aborted the bot
// (a directory; a deep value written whole into the message overflowed the stack) or held it for ever
// without a line (a FIFO): a start and a check each end on one FATAL line that says what is wrong,
// short, with status 1.
TEST(Check, AConfigFileThatCannotBeUsedIsOneShortFatalLineAtStartAndInTheCheck) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const auto apikey = [](Bot& bot) { return "{\"telegram\": {\"apikey\": \"" + bot.api.token() + "\""; };
  struct Row {
    const char* name;
    std::function<void(Bot&, const std::filesystem::path&)> make;
    const char* fatal;  // a part of the FATAL line
  };
  const Row rows[] = {
      {"a directory", [](Bot&, const std::filesystem::path& at) { std::filesystem::create_directory(at); },
       "[FATAL] config.json is a directory, not a regular file"},
      {"deep concurrency", [&](Bot& bot, const std::filesystem::path& at) {
         std::ofstream(at) << apikey(bot) << ", \"concurrency\": " << deep << "}}";
       }, "[FATAL] config.json"},
      {"deep webhook url", [&](Bot& bot, const std::filesystem::path& at) {
         std::ofstream(at) << apikey(bot) << ", \"webhook\": {\"url\": " << deep << "}}}";
       }, "[FATAL] config.json"},
      {"deep log level", [&](Bot& bot, const std::filesystem::path& at) {
         std::ofstream(at) << apikey(bot) << "}, \"log\": {\"level\": " << deep << "}}";
       }, "[FATAL] config.json"},
      {"deep fonts", [&](Bot& bot, const std::filesystem::path& at) {
         std::ofstream(at) << apikey(bot) << "}, \"fonts\": " << deep << "}";
       }, "[FATAL] config.json"},
      // Last: a start that waits on it for ever ends the test.
      {"a FIFO", [](Bot&, const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "[FATAL] config.json is a FIFO, not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bot bot;
    const auto config = bot.process->dir() / "config.json";
    std::filesystem::remove(config);
    row.make(bot, config);
    bot.process->start();
    const auto status = bot.process->waitForExit(seconds(10));
    // Unended, a check would wait as long.
    ASSERT_TRUE(status.has_value()) << "the start still runs\n" << bot.process->console();
    const std::string console = bot.process->console();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status << "\n" << console;
    const Ran ran = runIn(bot.process->dir(), {"--check"});
    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    EXPECT_EQ(ran.out, "");
    for (const std::string& said : {console, ran.err}) {
      const size_t fatal = said.find("[FATAL] ");
      if (fatal == std::string::npos) {
        ADD_FAILURE() << "no FATAL line\n" << said;
        continue;
      }
      EXPECT_EQ(fatal, said.rfind("[FATAL] ")) << "one FATAL line\n" << said;
      EXPECT_TRUE(holds(said, row.fatal)) << said;
      EXPECT_LT(said.find('\n', fatal) - fatal, 300u) << said;
    }
  }
}

// A typo once left its default in force without a word ("usable", status 0): a start and a check warn
// of each key the bot does not know, naming the known one it is a slip of, and go on.
TEST(Check, AKeyTheBotDoesNotKnowIsAWarningAtStartAndInTheCheck) {
  Bot bot;
  reconfigure(bot, {{"concurency", 4}}, {{"font", "all"}});
  const std::vector<std::string> warnings = {
      "[WARN ] config.json: unknown key \"font\" at the top level, ignored; did you mean \"fonts\"?\n",
      "[WARN ] config.json: unknown key \"concurency\" in telegram, ignored; did you mean \"concurrency\"?\n"};
  const Ran ran = runIn(bot.process->dir(), {"--check"});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_TRUE(holds(ran.out, "config.json is usable")) << ran.out;
  bot.start();
  bot.stop();
  for (const std::string& warning : warnings) {
    EXPECT_TRUE(holds(ran.err, warning)) << ran.err;
    EXPECT_TRUE(holds(bot.process->console(), warning)) << bot.process->console();
  }
}

// getWebhookInfo's url not a string once ended the check on an exception: it is taken as no url set.
TEST(Check, AWebhookInfoWithAnOddUrlIsNoUrlSet) {
  Bot bot;
  reconfigure(bot, {{"webhook", {{"url", "https://hook.example/q"}, {"listen", "127.0.0.1:1"}}}});
  bot.api.addFault("getWebhookInfo", {200, R"({"ok":true,"result":{"url":5,"pending_update_count":0}})"});
  const Ran ran = runIn(bot.process->dir(), {"--check"});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_TRUE(holds(ran.out, "webhook: none set, 0 updates waiting\n")) << ran.out;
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
