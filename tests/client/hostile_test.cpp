// Answers a hostile or broken service may give, and what the client must make of them: nothing
// may leave it deaf, looping on one update, or holding unbounded memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <memory>

#include "common/client.h"
#include "common/updates.h"
#include "telegram/callbackquery.h"
#include "telegram/inlinequery.h"

using TelegramAPI::Failure;
using TelegramAPI::json;
using TelegramAPI::Manager;
using TelegramAPI::ManagerTestAccess;
using testsupport::ManagerTest;
using testupdates::batch;
using testupdates::message;

namespace {

class HostileTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    manager->setMessageHandler([this](Manager*, TelegramAPI::Message& m) {
      handled.push_back(m.text);
      return true;
    });
  }
  // The query of the n-th poll since the test began.
  std::map<std::string, std::string> poll(size_t n) const {
    const auto polls = api.requests("getUpdates");
    return n < polls.size() ? polls[n].query : std::map<std::string, std::string>{};
  }
  std::vector<std::string> handled;
};

// After a quiet week the service numbers updates again from a lower id: the offset must follow the
// batch, or the same update comes back on every poll and is answered each time.
TEST_F(HostileTest, IdsThatRestartLowerAreHandledOnceAndTheOffsetEndsPastThem) {
  api.queueUpdate(message(1000, "before the quiet week"));
  ASSERT_TRUE(manager->getUpdates());
  ASSERT_TRUE(manager->confirmUpdates());  // the quiet week's polls confirm it
  api.setNextUpdateId(5);
  json later = message(0, "after it");
  later.erase("update_id");
  api.queueUpdate(later);
  ASSERT_TRUE(manager->getUpdates());
  EXPECT_EQ(ManagerTestAccess::lastUpdate(*manager), 5);
  ASSERT_TRUE(manager->confirmUpdates());
  EXPECT_EQ(handled, (std::vector<std::string>{"before the quiet week", "after it"}));
  EXPECT_EQ(api.confirmedOffset(), 6);
  EXPECT_EQ(api.pendingUpdates(), 0u);
}

struct UnparsableRow {
  const char* name;
  std::string text;  // raw, as it stands in the body
};

class UnparsableUpdate : public HostileTest, public testing::WithParamInterface<UnparsableRow> {
 protected:
  // A getUpdates answer of these messages, the one with id `bad` holding the raw text.
  std::string answer(const std::vector<int64_t>& ids, int64_t bad = 0) const {
    json updates = json::array();
    for (const int64_t id : ids) updates.push_back(message(id, id == bad ? "PLACEHOLDER" : std::to_string(id)));
    std::string body = batch(updates);
    if (const auto at = body.find("PLACEHOLDER"); at != std::string::npos) body.replace(at, 11, GetParam().text);
    return body;
  }
};

// One update the service can't deliver as JSON (a lone surrogate escape, a byte that is no UTF-8)
// must cost the good updates around it nothing but a poll each. The answers are a service's that
// honours limit; the queries show that the client asked for them. Fails if one at a time starts only
// after a second such answer, ends after the first good update (each good one then costs two failed
// polls), or outlasts the skip or the batch's last update.
TEST_P(UnparsableUpdate, CostsTheGoodUpdatesAroundItNothing) {
  struct Poll {
    std::vector<int64_t> ids;  // the answer's updates
    int64_t bad;               // the one that makes it not JSON, 0 for none
    const char* offset;        // what the client asked for
    const char* limit;         // "" for none
  };
  struct Row {
    const char* name;
    std::vector<Poll> polls;
    std::vector<std::string> handled;
    std::vector<std::string> errors;
  };
  const Row rows[] = {
      {"a bad one in the middle, skipped",
       {{{1, 2, 3, 4}, 3, "1", ""}, {{1}, 0, "1", "1"}, {{2}, 0, "2", "1"}, {{3}, 3, "3", "1"}, {{4}, 0, "4", ""}},
       {"1", "2", "4"},
       {"skipped update 3: the Bot API's answer holding it is not valid JSON"}},
      // The ids go on from the row before. The service delivers the last one well when it comes alone:
      // the batch is through with it, and the poll after asks for whole batches again.
      {"the last one good alone",
       {{{5, 6}, 6, "5", ""}, {{5}, 0, "5", "1"}, {{6}, 0, "6", "1"}, {{}, 0, "7", ""}},
       {"5", "6"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    handled.clear();
    log.clear();
    api.clearRequests();
    for (const Poll& p : row.polls) api.addFault("getUpdates", {200, answer(p.ids, p.bad)});
    for (size_t i = 0; i < row.polls.size(); ++i) {
      SCOPED_TRACE("poll " + std::to_string(i));
      ASSERT_TRUE(manager->getUpdates());
      EXPECT_EQ(poll(i)["offset"], row.polls[i].offset);
      EXPECT_EQ(poll(i).count("limit") ? poll(i)["limit"] : "", row.polls[i].limit);
    }
    EXPECT_EQ(handled, row.handled);
    EXPECT_EQ(log.lines("ERROR"), row.errors);
  }
}

// An answer that is not JSON is skipped only when it holds exactly one update: a service that
// ignores limit sends the whole batch again, and skipping by its first id lost a good update on
// every poll. A body without any update (an HTML page) is no batch to pass at all.
TEST_P(UnparsableUpdate, IsNeverSkippedWhenItCantBeToldApart) {
  api.addFault("getUpdates", {200, answer({1, 2, 3}, 2), "application/json", -1});
  EXPECT_TRUE(manager->getUpdates());
  for (int polls = 0; polls < 2; ++polls) {
    try {
      manager->getUpdates();
      ADD_FAILURE() << "no exception";
    } catch (const TelegramAPI::Exception& e) {
      EXPECT_STREQ(e.what(),
                   "the Bot API's answer is not valid JSON and holds 3 updates though one was asked for; "
                   "none is skipped");
    }
  }
  EXPECT_EQ(poll(2)["limit"], "1") << "it still asks for one";
  EXPECT_EQ(ManagerTestAccess::lastUpdate(*manager), 0);
  EXPECT_TRUE(handled.empty());

  api.clearFaults();
  api.addFault("getUpdates", {200, "<html>" + GetParam().text + "</html>", "text/html", 2});
  for (int polls = 0; polls < 2; ++polls) EXPECT_THROW(manager->getUpdates(), json::parse_error);
  EXPECT_TRUE(log.lines("ERROR").empty());
}

INSTANTIATE_TEST_SUITE_P(Bodies, UnparsableUpdate,
                         testing::Values(UnparsableRow{"loneSurrogate", "\\ud800"}, UnparsableRow{"rawFF", "\xff"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Outside numbers: an id that can't be incremented is refused (its offset would overflow), and a
// batch of nothing but such ids is a failed poll, so the caller pauses instead of spinning.
TEST_F(HostileTest, AnIdThatCannotBeIncrementedIsRefused) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  api.addFault("getUpdates", {200, batch(json::array({message(max, "overflow")}))});
  EXPECT_FALSE(manager->getUpdates());
  EXPECT_EQ(manager->lastFailure().kind, Failure::MALFORMED);
  EXPECT_EQ(manager->lastFailure().describe(), "HTTP 200, no update of the batch can be confirmed");
  EXPECT_EQ(ManagerTestAccess::lastUpdate(*manager), 0);

  api.addFault("getUpdates", {200, batch(json::array({message(max, "overflow"), message(3, "fine")}))});
  EXPECT_TRUE(manager->getUpdates());
  EXPECT_EQ(ManagerTestAccess::lastUpdate(*manager), 3);
  EXPECT_EQ(handled, (std::vector<std::string>{"fine"}));
  EXPECT_EQ(log.lines("ERROR").size(), 2u);
}

// A retry_after of years would make the bot deaf for good, and a larger one overflows.
TEST_F(HostileTest, RetryAfterIsTakenBetweenOneSecondAndOneHour) {
  struct Row {
    const char* value;
    int64_t taken;
  };
  const Row rows[] = {{"5", 5}, {"1e17", 3600}, {"1e300", 3600}, {"-4", 1}, {"0", 1}, {"0.5", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    std::string answer = R"({"ok":false,"error_code":429,"description":"Too Many Requests",)";
    answer.append(R"("parameters":{"retry_after":)");
    answer.append(row.value).append("}}");
    api.addFault("getUpdates", {429, answer});
    EXPECT_FALSE(manager->getUpdates());
    EXPECT_EQ(manager->lastFailure().retryAfter, row.taken);
  }
}

// A body without end fails the call once it passes 16 MiB instead of filling the memory.
TEST_F(HostileTest, AnAnswerOver16MiBFailsTheCall) {
  std::string huge = R"({"ok":true,"result":[{"update_id":1,"x":")";
  huge.append(64 << 20, 'a');
  huge += R"("}]})";
  api.addFault("getUpdates", {200, std::move(huge)});
  EXPECT_FALSE(manager->getUpdates());
  EXPECT_EQ(manager->lastFailure().kind, Failure::TRANSPORT);
  EXPECT_EQ(manager->lastFailure().description, "answer larger than 16 MiB");
  EXPECT_EQ(ManagerTestAccess::lastUpdate(*manager), 0);
}

// The Bot API never redirects; following one to another host would need the name resolver, which
// the confined bot no longer has. A redirect is a failed call like any other answer that isn't the
// envelope.
TEST_F(HostileTest, ARedirectIsNotFollowed) {
  emulator::Fault redirect{302, "", "text/html"};
  redirect.headers.emplace("Location", "http://elsewhere.invalid/bot" + api.token() + "/sendMessage");
  api.addFault("sendMessage", redirect);
  EXPECT_THROW(manager->sendMessage(1001, "hi", nullptr), json::parse_error);
  EXPECT_EQ(api.count("sendMessage"), 1u);
  EXPECT_EQ(manager->lastFailure().httpStatus, 302);
}

// The poll asks for the kinds that have somewhere to go: a kind asked for and never handled is
// fetched only to be logged (the bot once asked for callback queries it has no handler for). With
// nothing registered the parameter stays out, since an empty list asks for nearly every kind.
TEST_F(ManagerTest, ThePollAsksForTheKindsWithAHandler) {
  struct Row {
    const char* name;
    std::function<void(Manager&)> registerOn;
    const char* asked;  // allowed_updates, "" when left out
  };
  struct Start : TelegramAPI::Command {
    Start() : Command("/start") {}
    bool process(Manager*, const TelegramAPI::Message&) override { return true; }
  };
  const auto command = [](Manager& m) { m.registerCommand(std::make_unique<Start>()); };
  const auto inlineQueries = [](Manager& m) {
    m.setInlineQueryHandler([](Manager*, TelegramAPI::InlineQuery&) { return true; });
  };
  const auto callbacks = [](Manager& m) {
    m.setCallbackQueryHandler([](Manager*, TelegramAPI::CallbackQuery&) { return true; });
  };
  const Row rows[] = {
      {"nothing", [](Manager&) {}, ""},
      {"a command", command, R"(["message"])"},
      {"a message handler", [](Manager& m) { m.setMessageHandler([](Manager*, TelegramAPI::Message&) { return true; }); },
       R"(["message"])"},
      {"a listener", [](Manager& m) { m.registerListener(TelegramAPI::MessagePinnedEvent::id, {}); },
       R"(["message"])"},
      {"an inline handler", inlineQueries, R"(["inline_query"])"},
      {"a callback handler", callbacks, R"(["callback_query"])"},
      {"the bot's", [&](Manager& m) { command(m), inlineQueries(m); }, R"(["message","inline_query"])"},
      {"all", [&](Manager& m) { command(m), inlineQueries(m), callbacks(m); },
       R"(["message","inline_query","callback_query"])"},
      {"an inline handler removed", [&](Manager& m) { inlineQueries(m), m.setInlineQueryHandler({}); }, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Manager client(api.token(), api.baseUrl());
    row.registerOn(client);
    api.clearRequests();
    api.addFault("getUpdates", {200, batch(json::array())});
    ASSERT_TRUE(client.getUpdates());
    const auto query = api.requests("getUpdates").at(0).query;
    if (*row.asked) {
      EXPECT_EQ(json::parse(query.at("allowed_updates")), json::parse(row.asked));
    } else {
      EXPECT_EQ(query.count("allowed_updates"), 0u);
    }
  }
}

// Kinds the bot does not handle are logged by id and kind only: the rest is users' content (names,
// private texts) that a log kept for months must not hold.
TEST_F(HostileTest, UnhandledKindsAreLoggedWithoutTheirContent) {
  const json who = {{"id", 42}, {"is_bot", false}, {"first_name", "Secretname"}, {"username", "secretuser"}};
  const json note = {{"message_id", 1},
                     {"date", 1},
                     {"chat", {{"id", 42}, {"type", "private"}}},
                     {"from", who},
                     {"text", "my private note"}};
  api.addFault("getUpdates", {200, batch({{{"update_id", 1}, {"edited_message", note}},
                                          {{"update_id", 2}, {"my_chat_member", {{"from", who}}}},
                                          {{"update_id", 3}, {"channel_post", note}},
                                          {{"update_id", 4}, {"chosen_inline_result", {{"from", who}}}}})});
  ASSERT_TRUE(manager->getUpdates());
  EXPECT_EQ(log.lines("WARN "), (std::vector<std::string>{
                                    "unhandled update: 1 edited_message",
                                    "unhandled update: 2 my_chat_member",
                                    "unhandled update: 3 channel_post",
                                    "unhandled update: 4 chosen_inline_result",
                                }));
  for (const auto& line : log.lines())
    for (const char* secret : {"Secretname", "secretuser", "private note"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// The token test tells a failure that may pass by itself (the service unreachable, a 5xx, a rate
// limit) from one that won't (a refused token, an answer that is not the Bot API's).
TEST(TokenTestFailure, SaysWhetherTryingAgainMayPass) {
  testsupport::LogCapture log;
  struct Row {
    const char* name;
    emulator::Fault fault;
    bool mayPass;
    const char* says = "";  // what describe() ends with, after the host
  };
  // A getMe result that is not a bot's account as the Bot API gives it once stopped the bot with a
  // bare JSON library message, thrown past the token test.
  const auto result = [](const char* account) {
    return emulator::Fault{200, std::string(R"({"ok":true,"result":)") + account + "}"};
  };
  const Row rows[] = {
      {"refused token", {401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})"}, false},
      {"restarting service", {500, R"({"ok":false,"error_code":500,"description":"Internal Server Error"})"}, true},
      {"proxy's HTML 502", {502, "<html>Bad Gateway</html>", "text/html"}, true, " (JSON parse error 101 at byte 1)"},
      {"rate limit", {429, R"({"ok":false,"error_code":429,"parameters":{"retry_after":3}})"}, true},
      {"not the Bot API", {200, "<html>hello</html>", "text/html"}, false, " (JSON parse error 101 at byte 1)"},
      {"no is_bot", result(R"({"id":5,"first_name":"Q","username":"q_bot"})"), false, " (it has no is_bot)"},
      {"id a string", result(R"({"id":"5","is_bot":true,"first_name":"Q","username":"q_bot"})"), false,
       " (its id is string, not a positive whole number)"},
      {"not a bot", result(R"({"id":5,"is_bot":false,"first_name":"Q","username":"q"})"), false,
       " (its is_bot is false: the account is not a bot)"},
      {"no username", result(R"({"id":5,"is_bot":true,"first_name":"Q"})"), false, " (its username is null, not a name)"},
      {"an array", result("[]"), false, " (the result is array, not an object)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    emulator::BotApi api;
    api.start();
    api.addFault("getMe", row.fault);
    try {
      Manager manager(api.token(), api.baseUrl());
      ADD_FAILURE() << "no exception";
    } catch (const TelegramAPI::TokenTestFailed& e) {
      EXPECT_STREQ(e.what(), "Test-Reqest failed!");
      const std::string said = e.failure().describe();
      EXPECT_EQ(e.failure().mayPass(), row.mayPass) << said;
      EXPECT_EQ(said.find(api.token()), std::string::npos);
      if (*row.says) {
        const std::string expected = "not a Bot API answer from 127.0.0.1:" + std::to_string(api.port()) + row.says;
        EXPECT_EQ(said, "HTTP " + std::to_string(row.fault.status) + ", " + expected);
      }
    }
  }
  std::string base;
  {
    emulator::BotApi gone;
    gone.start();
    base = gone.baseUrl();
  }
  try {
    Manager manager("1:unreachable", base);
    ADD_FAILURE() << "no exception";
  } catch (const TelegramAPI::TokenTestFailed& e) {
    EXPECT_TRUE(e.failure().mayPass());
    EXPECT_TRUE(e.failure().noConnection);
  }
}

// Accepts TCP connections and closes each at once: something else at the service's old address.
class ClosingServer {
 public:
  ClosingServer() : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("can't listen");
    port = ntohs(address.sin_port);
    server = std::thread([this] {
      for (int client; (client = ::accept(fd, nullptr, nullptr)) >= 0;) ::close(client);
    });
  }
  ~ClosingServer() {
    ::shutdown(fd, SHUT_RDWR);  // ends the accept
    server.join();
    ::close(fd);
  }
  std::string base(const char* scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/bot"; }

 private:
  int fd;
  int port = 0;
  std::thread server;
};

// The bot leaves an address where no connection can be made for long (so that the host is resolved
// anew); a TLS server it can't trust, or one that cuts the handshake, is no connection either, while
// a plain server that closes after the request was made is a connection that failed.
TEST(NoConnection, IncludesAFailedTlsHandshakeButNotAClosedRequest) {
  testsupport::LogCapture log;
  emulator::Options https;
  https.https = true;
  emulator::BotApi untrusted(https);
  untrusted.start();
  ClosingServer closing;
  std::string gone;
  {
    emulator::BotApi stopped;
    stopped.start();
    gone = stopped.baseUrl();
  }
  struct Row {
    const char* name;
    std::string base;
    bool noConnection;
  };
  const Row rows[] = {
      {"refused", gone, true},
      {"untrusted certificate", untrusted.baseUrl(), true},
      {"handshake cut off", closing.base("https"), true},
      {"closed after the request", closing.base("http"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      Manager manager("1:token", row.base);
      ADD_FAILURE() << "no exception";
    } catch (const TelegramAPI::TokenTestFailed& e) {
      EXPECT_EQ(e.failure().kind, Failure::TRANSPORT) << e.failure().describe();
      EXPECT_EQ(e.failure().noConnection, row.noConnection) << e.failure().describe();
    }
  }
}

}  // namespace
