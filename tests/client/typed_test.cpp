// The generated layer through the Manager: methods as values, their bodies as JSON or as a form with
// files, typed results and failures, the service's files downloaded, and typed update handlers.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "common/client.h"
#include "telegram/typedcalls.h"
#include "common/updates.h"

namespace {

using namespace TelegramAPI;
namespace b = TelegramAPI::botapi;
using b::Answer, b::BotCommand, b::BotCommandScopeChat, b::EditMessageText, b::GetFile, b::GetMe,
    b::InlineKeyboardButton, b::InlineKeyboardMarkup, b::InputFile, b::IntOrString, b::LinkPreviewOptions,
    b::ReplyParameters, b::SendMessage, b::SendPhoto, b::SetMyCommands, b::Update;
using testsupport::ManagerTest;

class TypedCallTest : public ManagerTest {
 protected:
  json lastJson(const std::string& method) { return json::parse(lastBody(method)); }
  std::string contentType(const std::string& method) {
    const auto received = api.requests(method);
    if (received.empty()) return "<none>";
    const auto found = received.back().headers.find("Content-Type");
    return found == received.back().headers.end() ? "<none>" : found->second;
  }
};

// What a bot writer reaches for first, written under the Bot API's names and accepted by the service.
TEST_F(TypedCallTest, SendMessageWithItsOptionsAndAnInlineKeyboard) {
  const auto sent = manager->call(SendMessage{
      .chat_id = 42,
      .text = "<b>hi</b>",
      .parse_mode = "HTML",
      .link_preview_options = LinkPreviewOptions{.is_disabled = true},
      .reply_parameters = ReplyParameters{.message_id = 7, .allow_sending_without_reply = true},
      .reply_markup = InlineKeyboardMarkup{{{InlineKeyboardButton{.text = "Open", .url = "https://example.org"}}}},
  });
  ASSERT_TRUE(sent) << sent.failure.describe();
  EXPECT_EQ(sent.result.chat.id, 42);
  EXPECT_GT(sent.result.message_id, 0);
  EXPECT_EQ(contentType("sendMessage"), "application/json");
  EXPECT_EQ(lastJson("sendMessage"), json::parse(R"({"chat_id":42,"text":"<b>hi</b>","parse_mode":"HTML",
      "link_preview_options":{"is_disabled":true},
      "reply_parameters":{"message_id":7,"allow_sending_without_reply":true},
      "reply_markup":{"inline_keyboard":[[{"text":"Open","url":"https://example.org"}]]}})"));

  const auto edited = manager->call(EditMessageText{.chat_id = 42, .message_id = sent.result.message_id, .text = "new"});
  ASSERT_TRUE(edited) << edited.failure.describe();
  EXPECT_EQ(lastJson("editMessageText"),
            (json{{"chat_id", 42}, {"message_id", sent.result.message_id}, {"text", "new"}}));

  const auto set = manager->call(SetMyCommands{.commands = {BotCommand{"start", "Start"}},
                                               .scope = BotCommandScopeChat{.chat_id = 42}});
  ASSERT_TRUE(set) << set.failure.describe();
  EXPECT_TRUE(set.result);
  EXPECT_EQ(lastJson("setMyCommands"), json::parse(R"({"commands":[{"command":"start","description":"Start"}],
      "scope":{"type":"chat","chat_id":42}})"));
}

// A refusal and a result of the wrong shape are failures in the library's one shape, also in
// lastFailure; the latter is logged like any answer that is not the Bot API's.
TEST_F(TypedCallTest, FailuresAreTheLibrarysOwn) {
  const auto refused = manager->call(SendMessage{.chat_id = 42, .text = ""});
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.failure.kind, Failure::REFUSED);
  EXPECT_EQ(refused.failure.httpStatus, 400);
  EXPECT_EQ(manager->lastFailure().description, refused.failure.description);

  api.addFault("getMe", {200, R"({"ok":true,"result":{"id":"not a number"}})"});
  const auto unread = manager->call(GetMe{});
  EXPECT_FALSE(unread);
  EXPECT_EQ(unread.failure.kind, Failure::MALFORMED);
  EXPECT_EQ(manager->lastFailure().kind, Failure::MALFORMED);
  EXPECT_EQ(log.lines("WARN ").size(), 1u);

  // Its first field read, the second of the wrong type: nothing of it is kept.
  api.addFault("getMe", {200, R"({"ok":true,"result":{"id":7,"is_bot":"no","first_name":"B"}})"});
  const auto partly = manager->call(GetMe{});
  EXPECT_EQ(partly.failure.kind, Failure::MALFORMED);
  EXPECT_EQ(partly.result.id, 0);
}

TEST_F(TypedCallTest, AnAsynchronousCallsCompletionGetsItsTypedAnswer) {
  std::optional<Answer<b::Message>> ended;
  manager->call(SendMessage{.chat_id = 42, .text = "later"}, [&](const Answer<b::Message>& a) { ended = a; });
  ASSERT_TRUE(manager->finishTransfers(testsupport::WAIT));
  ASSERT_TRUE(ended);
  ASSERT_TRUE(*ended) << ended->failure.describe();
  EXPECT_EQ(ended->result.text, "later");
}

// Bytes go as a form: the parameters as fields, the file as the part its "attach://" names; the file
// comes back by getFile and its download, bounded. By file_id it is JSON again.
TEST_F(TypedCallTest, APhotoUploadedThenSentByIdAndDownloaded) {
  const std::string bytes("\x89PNG\r\n\x1a\n\0\x01 binary", 17);
  const auto sent = manager->call(SendPhoto{.chat_id = 42, .photo = InputFile::bytes("p.png", bytes), .caption = "c"});
  ASSERT_TRUE(sent) << sent.failure.describe();
  EXPECT_EQ(contentType("sendPhoto").rfind("multipart/form-data; boundary=", 0), 0u) << contentType("sendPhoto");
  const auto form = api.requests("sendPhoto").back().form;
  EXPECT_EQ(form, (std::map<std::string, std::string>{
                      {"chat_id", "42"}, {"photo", "attach://file0"}, {"caption", "c"}, {"file0", bytes}}));
  ASSERT_TRUE(sent.result.photo && !sent.result.photo->empty());
  const std::string fileId = sent.result.photo->back().file_id;

  const auto again = manager->call(SendPhoto{.chat_id = 42, .photo = InputFile::id(fileId)});
  ASSERT_TRUE(again) << again.failure.describe();
  EXPECT_EQ(contentType("sendPhoto"), "application/json");
  EXPECT_EQ(lastJson("sendPhoto")["photo"], fileId);

  const auto file = manager->call(GetFile{.file_id = fileId});
  ASSERT_TRUE(file && file.result.file_path) << file.failure.describe();
  EXPECT_EQ(manager->download(*file.result.file_path, bytes.size()), bytes);

  const std::string to = testing::TempDir() + "/lib2_download_" + std::to_string(::getpid());
  ASSERT_TRUE(manager->download(*file.result.file_path, to, 1 << 20)) << manager->lastFailure().describe();
  std::ifstream in(to, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  std::filesystem::remove(to);

  log.clear();
  EXPECT_FALSE(manager->download(*file.result.file_path, bytes.size() - 1));
  EXPECT_EQ(manager->lastFailure().transport, Failure::Transport::TOO_LARGE);
  EXPECT_FALSE(manager->download("photos/none.jpg", 1 << 20));
  EXPECT_EQ(manager->lastFailure().httpStatus, 404);
  EXPECT_FALSE(manager->download("../bot/getMe", 1 << 20));
  EXPECT_EQ(manager->lastFailure().transport, Failure::Transport::MISCONFIGURED);
  EXPECT_EQ(log.lines("WARN ").size(), 3u);  // each naming the path; TearDown: never the token
}

// Asynchronous downloads are in flight together, each completion with its file or why; a path that is
// not the service's is refused before anything is sent, and lastFailure is left to the synchronous calls.
TEST_F(TypedCallTest, AsynchronousDownloadsEndWithTheirFileOrWhy) {
  const std::string bytes(3000, 'a');
  const auto sent = manager->call(SendPhoto{.chat_id = 42, .photo = InputFile::bytes("p.png", bytes)});
  ASSERT_TRUE(sent && sent.result.photo) << sent.failure.describe();
  const auto file = manager->call(GetFile{.file_id = sent.result.photo->back().file_id});
  ASSERT_TRUE(file && file.result.file_path) << file.failure.describe();
  api.clearRequests();
  struct Row {
    std::string path;
    size_t max;
    Failure::Transport transport;
    long status;
    std::optional<std::string> content{};
    std::optional<Failure> ended{};
  } rows[] = {
      {*file.result.file_path, bytes.size(), Failure::Transport::NONE, 0},
      {*file.result.file_path, bytes.size() - 1, Failure::Transport::TOO_LARGE, 0},
      {"photos/none.jpg", 1 << 20, Failure::Transport::NONE, 404},
      {"../bot/getMe", 1 << 20, Failure::Transport::MISCONFIGURED, 0},
  };
  for (Row& row : rows)
    manager->downloadAsync(row.path, row.max, [&row](std::optional<std::string>& content, const Failure& failure) {
      row.content = std::move(content);
      row.ended = failure;
    });
  EXPECT_TRUE(rows[3].ended);  // refused at once
  EXPECT_EQ(manager->transfersInFlight(), 3u);
  ASSERT_TRUE(manager->finishTransfers(testsupport::WAIT));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + " within " + std::to_string(row.max));
    ASSERT_TRUE(row.ended);
    EXPECT_EQ(row.ended->transport, row.transport) << row.ended->describe();
    EXPECT_EQ(row.ended->httpStatus, row.status);
    const bool whole = row.transport == Failure::Transport::NONE && row.status == 0;
    EXPECT_EQ(row.content, whole ? std::optional(bytes) : std::nullopt);
  }
  EXPECT_EQ(manager->lastFailure().kind, Failure::NONE);
  EXPECT_EQ(api.requests().size(), 3u);
}

// Into a file, a download that fails leaves neither the file nor its partial one, and the service's
// refusal is its words, not the file's content. The partial file is made new: a `.part` that is a link
// (left there to have a root run write through it) is never followed, and a file there before stays
// as it was until the whole has come.
TEST_F(TypedCallTest, ADownloadIntoAFileThatFailsLeavesNoFile) {
  const std::string bytes(3000, 'z');
  const auto sent = manager->call(SendPhoto{.chat_id = 42, .photo = InputFile::bytes("p.png", bytes)});
  ASSERT_TRUE(sent && sent.result.photo) << sent.failure.describe();
  const auto file = manager->call(GetFile{.file_id = sent.result.photo->back().file_id});
  ASSERT_TRUE(file && file.result.file_path) << file.failure.describe();
  const std::string dir = testing::TempDir() + "/download_" + std::to_string(::getpid());
  const std::string victim = testing::TempDir() + "/download_victim_" + std::to_string(::getpid());
  const auto content = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const struct Row {
    const char* name;
    std::string path;
    std::string to;
    size_t max;
    Failure::Transport transport;
    long status;
    std::string description;
    const char* before;   // the target's content before; nullptr: there is none
    bool partLinked;      // "<to>.part" is a link to the victim
  } rows[] = {
      {"over the cap", *file.result.file_path, dir + "/big", bytes.size() - 1, Failure::Transport::TOO_LARGE, 0, "",
       nullptr, false},
      {"refused", "photos/none.jpg", dir + "/none", 1 << 20, Failure::Transport::NONE, 404, "Not Found", nullptr,
       false},
      {"unwritable", *file.result.file_path, dir + "/no/such/dir", 1 << 20, Failure::Transport::OTHER, 0,
       "can't write " + dir + "/no/such/dir", nullptr, false},
      {"a file there before, refused", "photos/none.jpg", dir + "/kept", 1 << 20, Failure::Transport::NONE, 404,
       "Not Found", "the old one", false},
      {"a file there before, over the cap", *file.result.file_path, dir + "/kept", bytes.size() - 1,
       Failure::Transport::TOO_LARGE, 0, "", "the old one", false},
      {".part a link, refused", "photos/none.jpg", dir + "/linked", 1 << 20, Failure::Transport::NONE, 404,
       "Not Found", nullptr, true},
      {".part a link, over the cap", *file.result.file_path, dir + "/linked", bytes.size() - 1,
       Failure::Transport::TOO_LARGE, 0, "", nullptr, true},
      {".part a link, whole", *file.result.file_path, dir + "/linked", 1 << 20, Failure::Transport::NONE, 0, "",
       nullptr, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::create_directory(dir);
    emulator::writeFile(victim, "precious");
    if (row.before) emulator::writeFile(row.to, row.before);
    if (row.partLinked) std::filesystem::create_symlink(victim, row.to + ".part");
    const bool whole = row.transport == Failure::Transport::NONE && row.status == 0;
    EXPECT_EQ(manager->download(row.path, row.to, row.max), whole);
    EXPECT_EQ(manager->lastFailure().transport, row.transport);
    EXPECT_EQ(manager->lastFailure().httpStatus, row.status);
    if (!row.description.empty()) {
      EXPECT_EQ(manager->lastFailure().description, row.description);
    }
    if (whole) {
      EXPECT_FALSE(std::filesystem::is_symlink(row.to));
      EXPECT_EQ(content(row.to), bytes);
    } else if (row.before) {
      EXPECT_EQ(content(row.to), row.before);
    } else {
      EXPECT_FALSE(std::filesystem::exists(row.to));
    }
    EXPECT_EQ(content(victim), "precious");
    // Nothing else is left beside it: no partial file, under any name.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().string();
      EXPECT_TRUE(name == row.to || name == row.to + ".part") << name;
      ++entries;
    }
    EXPECT_EQ(entries, (whole || row.before ? 1u : 0u) + (row.partLinked ? 1u : 0u));
    if (row.partLinked) {
      EXPECT_TRUE(std::filesystem::is_symlink(row.to + ".part"));
    }
    std::filesystem::remove_all(dir);
  }
  std::filesystem::remove(victim);
  std::filesystem::create_directory(dir);
  ASSERT_TRUE(manager->download(*file.result.file_path, dir + "/whole", bytes.size()));
  EXPECT_EQ(content(dir + "/whole"), bytes);
  std::filesystem::remove_all(dir);
}

// A file that can't be written whole (here past the process's file size limit, as a full disk would
// stop it) fails the download and leaves nothing: cut while the answer comes in, or at its close.
TEST_F(TypedCallTest, ADownloadThatCannotBeWrittenWholeLeavesNoFile) {
  const std::string dir = testing::TempDir() + "/unwritten_" + std::to_string(::getpid());
  std::filesystem::create_directory(dir);
  for (const size_t size : {size_t{2000}, size_t{200000}}) {  // within stdio's buffer, and past it
    SCOPED_TRACE(size);
    const auto sent = manager->call(SendPhoto{.chat_id = 42, .photo = InputFile::bytes("p.png", std::string(size, 'z'))});
    ASSERT_TRUE(sent && sent.result.photo) << sent.failure.describe();
    const auto file = manager->call(GetFile{.file_id = sent.result.photo->back().file_id});
    ASSERT_TRUE(file && file.result.file_path) << file.failure.describe();
    const std::string to = dir + "/cut";
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = was;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool downloaded = manager->download(*file.result.file_path, to, 1 << 20);
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(manager->lastFailure().description, "can't write " + to);
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a partial file is left";
  }
  std::filesystem::remove_all(dir);
}

// A path is checked when the call is made; one that can't be read (or is no file) is the call's
// failure, nothing sent. Its bytes go as they are read, whole.
TEST_F(TypedCallTest, APathIsReadWhenTheCallIsMade) {
  const std::string path = testing::TempDir() + "/lib2_upload_" + std::to_string(::getpid()) + ".jpg";
  const SendPhoto call{.chat_id = 42, .photo = InputFile::path(path)};
  for (const SendPhoto& unreadable : {call, SendPhoto{.chat_id = 42, .photo = InputFile::path(testing::TempDir())}}) {
    const auto refused = manager->call(unreadable);
    EXPECT_EQ(refused.failure.transport, Failure::Transport::MISCONFIGURED) << refused.failure.describe();
  }
  EXPECT_TRUE(api.requests("sendPhoto").empty());

  std::string bytes(300'000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  emulator::writeFile(path, bytes);
  const auto sent = manager->call(call);
  ASSERT_TRUE(sent) << sent.failure.describe();
  EXPECT_TRUE(api.requests("sendPhoto").back().form.at("file0") == bytes);
  std::filesystem::remove(path);
}

// A text that is not UTF-8 is the call's failure, the same as JSON and as a form, nothing sent: the
// failure names the field, never its bytes, nor does its log line.
TEST_F(TypedCallTest, ATextThatIsNotUtf8IsTheCallsFailureNamingItsField) {
  const std::string bad = "secret \xff\xfe";
  const SendMessage text{.chat_id = 42, .text = bad};
  // The second button's text: the first button's keys are behind it.
  const SendMessage button{.chat_id = 42,
                           .text = "ok",
                           .reply_markup = InlineKeyboardMarkup{
                               {{InlineKeyboardButton{.text = "fine", .url = "https://example.org"},
                                 InlineKeyboardButton{.text = bad, .url = "https://example.org"}}}}};
  const SendPhoto caption{.chat_id = 42, .photo = InputFile::bytes("p.png", "png"), .caption = bad};
  const auto completed = [&](const auto& method) {
    std::optional<Answer<b::Message>> ended;
    manager->call(method, [&](const Answer<b::Message>& a) { ended = a; });
    manager->finishTransfers(testsupport::WAIT);
    if (!ended) ADD_FAILURE() << "no completion";
    return ended.value_or(Answer<b::Message>{});
  };
  struct Case {
    const char* what;
    std::function<Answer<b::Message>()> call;
    const char* method;
    std::string field;
  };
  const Case cases[] = {
      {"JSON", [&] { return manager->call(text); }, "sendMessage", "text"},
      {"JSON, asynchronous", [&] { return completed(text); }, "sendMessage", "text"},
      {"JSON, in a nested record", [&] { return manager->call(button); }, "sendMessage",
       "reply_markup.inline_keyboard.text"},
      {"form", [&] { return manager->call(caption); }, "sendPhoto", "caption"},
      {"form, asynchronous", [&] { return completed(caption); }, "sendPhoto", "caption"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    Answer<b::Message> answer;
    ASSERT_NO_THROW(answer = c.call());
    EXPECT_FALSE(answer);
    EXPECT_EQ(answer.failure.transport, Failure::Transport::MISCONFIGURED);
    EXPECT_FALSE(answer.failure.mayPass());
    EXPECT_EQ(answer.failure.description, "parameter " + c.field + " is not UTF-8");
    EXPECT_EQ(answer.failure.describe().find("secret"), std::string::npos) << answer.failure.describe();
    EXPECT_TRUE(api.requests(c.method).empty());
    ASSERT_EQ(log.lines("WARN ").size(), 1u);
    EXPECT_EQ(log.lines("WARN ")[0].find("secret"), std::string::npos) << log.lines("WARN ")[0];
  }
}

// The same string sent as what the call names it: a path is read and uploaded, a file_id or an address
// goes in the JSON as it is, never opened.
TEST_F(TypedCallTest, AFileGoesAsWhatTheCallNamesIt) {
  const std::string path = testing::TempDir() + "/lib2_named_" + std::to_string(::getpid()) + ".jpg";
  emulator::writeFile(path, "jpeg bytes");
  const struct {
    const char* as;
    InputFile file;
    std::string photo;  // the body's value
    bool uploaded;
  } cases[] = {
      {"path", InputFile::path(path), "attach://file0", true},
      {"file_id", InputFile::id(path), path, false},
      {"url", InputFile::url("https://example.org/" + path), "https://example.org/" + path, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.as);
    (void)manager->call(SendPhoto{.chat_id = 42, .photo = c.file});  // a made-up id may be refused
    ASSERT_FALSE(api.requests("sendPhoto").empty());
    const auto sent = api.requests("sendPhoto").back();
    if (c.uploaded) {
      EXPECT_EQ(sent.form.at("photo"), c.photo);
      EXPECT_EQ(sent.form.at("file0"), "jpeg bytes");
    } else {
      EXPECT_EQ(contentType("sendPhoto"), "application/json");
      EXPECT_EQ(lastJson("sendPhoto")["photo"], c.photo);
    }
  }
  std::filesystem::remove(path);
}

// Each kind to its typed handler, before any other; the poll asks for the kinds registered.
TEST_F(TypedCallTest, UpdateKindsReachTheirTypedHandlers) {
  std::vector<std::string> seen;
  manager->onUpdate(&Update::edited_message, [&](Manager*, const b::Message& m) {
    seen.push_back("edited " + *m.text);
    return true;
  });
  manager->onUpdate(&Update::chat_member, [&](Manager*, const b::ChatMemberUpdated& u) {
    seen.push_back("member " + std::to_string(u.from.id));
    return true;
  });
  manager->setMessageHandler([&](Manager*, TelegramAPI::Message& m) {
    seen.push_back("message " + m.text);
    return true;
  });
  ASSERT_EQ(manager->allowedUpdates(), json::parse(R"(["message","chat_member","edited_message"])"));

  json edited = testupdates::message(1, "fixed");
  edited["edited_message"] = edited["message"];
  edited.erase("message");
  const json user{{"id", 7}, {"is_bot", false}, {"first_name", "Bo"}};
  const json member{{"update_id", 3},
                    {"chat_member",
                     {{"chat", {{"id", -100}, {"type", "group"}, {"title", "g"}}},
                      {"from", user},
                      {"date", 1700000000},
                      {"old_chat_member", {{"status", "left"}, {"user", user}}},
                      {"new_chat_member", {{"status", "member"}, {"user", user}}}}}};
  api.queueUpdate(edited);
  api.queueUpdate(testupdates::message(2, "plain"));
  ASSERT_TRUE(manager->getUpdates()) << manager->lastFailure().describe();
  EXPECT_EQ(api.allowedUpdates(), manager->allowedUpdates());
  // Not among the service's default kinds: it comes because the poll asked for it.
  api.queueUpdate(member);
  ASSERT_TRUE(manager->getUpdates()) << manager->lastFailure().describe();
  EXPECT_EQ(seen, (std::vector<std::string>{"edited fixed", "message plain", "member 7"}));

  manager->onUpdate(&Update::chat_member, {});
  EXPECT_EQ(manager->allowedUpdates(), json::parse(R"(["message","edited_message"])"));
}

// A raw-update handler takes the service's default kinds (the empty list); a typed handler for a kind
// the default leaves out makes the poll name every kind, or that handler would never be called.
TEST_F(TypedCallTest, BesideARawHandlerAKindOutsideTheDefaultAsksForEveryKind) {
  int raw = 0, reactions = 0;
  manager->setUpdateHandler([&](Manager*, const json&) { return ++raw, true; });
  manager->onUpdate(&Update::edited_message, [](Manager*, const b::Message&) { return true; });
  EXPECT_EQ(manager->allowedUpdates(), json::array());
  manager->onUpdate(&Update::message_reaction, [&](Manager*, const b::MessageReactionUpdated&) {
    return ++reactions, true;
  });
  const json every = manager->allowedUpdates();
  EXPECT_EQ(every.size(), std::size(b::kUpdateKinds));
  for (const char* kind : {"message", "edited_message", "message_reaction", "chat_member", "inline_query"})
    EXPECT_NE(std::find(every.begin(), every.end(), kind), every.end()) << kind;
  // The service applies a list to the updates that come after the poll that gave it.
  api.queueUpdate(testupdates::message(5, "plain"));
  ASSERT_TRUE(manager->getUpdates()) << manager->lastFailure().describe();
  api.queueUpdate({{"update_id", 6},
                   {"message_reaction",
                    {{"chat", {{"id", -100}, {"type", "group"}, {"title", "g"}}},
                     {"message_id", 3},
                     {"date", 1700000000},
                     {"old_reaction", json::array()},
                     {"new_reaction", {{{"type", "emoji"}, {"emoji", "\U0001F44D"}}}}}}});
  ASSERT_TRUE(manager->getUpdates()) << manager->lastFailure().describe();
  EXPECT_EQ(raw, 1);
  EXPECT_EQ(reactions, 1);
  manager->onUpdate(&Update::message_reaction, {});
  EXPECT_EQ(manager->allowedUpdates(), json::array());
}

// A message goes to the registered Command named by one of its entities, then to the typed command
// its text starts with, then to the typed message handler, then to the hand-written one; each
// handler's false passes it on. Another bot's "@name" is not ours.
TEST_F(TypedCallTest, CommandsComeBeforeTheMessageHandlers) {
  std::vector<std::string> got;
  class Help : public Command {
   public:
    explicit Help(std::vector<std::string>& got) : Command("/help"), got(got) {}
    bool process(Manager*, const TelegramAPI::Message& m) override {
      got.push_back("Command " + m.text);
      return true;
    }
    std::vector<std::string>& got;
  };
  ASSERT_TRUE(manager->registerCommand(std::make_unique<Help>(got)));
  manager->onCommand("start", [&](Manager*, const b::Message& m, std::string_view args) {
    got.push_back("start [" + std::string(args) + "] from " + std::to_string(m.from->id));
    return true;
  });
  manager->onCommand("stop", [&](Manager*, const b::Message&, std::string_view) {
    got.push_back("stop, passed on");
    return false;
  });
  manager->onUpdate(&Update::message, [&](Manager*, const b::Message& m) {
    got.push_back("typed " + *m.text);
    return *m.text != "pass";
  });
  manager->setMessageHandler([&](Manager*, TelegramAPI::Message& m) {
    got.push_back("handler " + m.text);
    return true;
  });
  const json atStart = json::array({{{"type", "bot_command"}, {"offset", 0}, {"length", 6}}});
  struct Row {
    std::string text;
    json entities;  // null: a bot_command entity over the text's first word
    std::vector<std::string> got;
  };
  const Row rows[] = {
      {"/start", nullptr, {"start [] from 1001"}},
      {"/start  a  b\n", nullptr, {"start [a  b\n] from 1001"}},
      {"/start@quorvel_test_bot x", nullptr, {"start [x] from 1001"}},
      {"/start@Quorvel_Test_Bot", nullptr, {"start [] from 1001"}},
      {"/start@other_bot x", nullptr, {"typed /start@other_bot x"}},
      {"/start@", nullptr, {"typed /start@"}},
      {"/starts", nullptr, {"typed /starts"}},
      {"/Start", nullptr, {"typed /Start"}},
      {"/start", json::array(), {"typed /start"}},  // not marked a command
      {"/help me", nullptr, {"Command /help me"}},
      {"/stop", nullptr, {"stop, passed on", "typed /stop"}},
      {"hello", json::array(), {"typed hello"}},
      {"pass", json::array(), {"typed pass", "handler pass"}},
  };
  int64_t id = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    got.clear();
    json update = testupdates::message(id++, row.text);
    if (row.entities.is_null()) {
      const size_t word = std::min(row.text.find(' '), row.text.size());
      update["message"]["entities"] = {{{"type", "bot_command"}, {"offset", 0}, {"length", word}}};
    } else if (!row.entities.empty()) {
      update["message"]["entities"] = row.entities;
    }
    EXPECT_TRUE(manager->handleUpdate(update));
    EXPECT_EQ(got, row.got);
  }
  EXPECT_TRUE(log.lines("WARN ").empty());
}

// Typed commands alone make the poll ask for messages; a message that is no command of theirs is
// dropped without a line.
TEST_F(TypedCallTest, TypedCommandsAloneTakeMessages) {
  std::vector<std::string> got;
  manager->onCommand("start", [&](Manager*, const b::Message&, std::string_view args) {
    got.push_back("start " + std::string(args));
    return true;
  });
  EXPECT_EQ(manager->allowedUpdates(), json::parse(R"(["message"])"));
  json command = testupdates::message(1, "/start now");
  command["message"]["entities"] = {{{"type", "bot_command"}, {"offset", 0}, {"length", 6}}};
  api.queueUpdate(command);
  api.queueUpdate(testupdates::message(2, "hello"));
  ASSERT_TRUE(manager->getUpdates()) << manager->lastFailure().describe();
  EXPECT_EQ(got, std::vector<std::string>{"start now"});
  EXPECT_TRUE(log.lines("WARN ").empty());
  manager->onCommand("start", {});
  EXPECT_EQ(manager->allowedUpdates(), json::array());
}

TEST_F(TypedCallTest, ACommandsNameIsOneTheBotApiTakes) {
  const auto none = [](Manager*, const b::Message&, std::string_view) { return true; };
  for (const std::string& bad : std::vector<std::string>{"", "/start", "Start", "a b", "start@bot", std::string(33, 'a')}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(manager->onCommand(bad, none), TelegramAPI::Exception);
  }
  EXPECT_NO_THROW(manager->onCommand(std::string(30, 'a') + "_9", none));
}

}  // namespace
