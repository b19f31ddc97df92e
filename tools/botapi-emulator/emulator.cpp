#include "emulator.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "control.h"
#include "params.h"
#include "testcert.h"

namespace emulator {

using detail::lower;
using detail::Params;

namespace {

constexpr size_t kMaxParamBytes = 1 << 20;
constexpr size_t kMaxRecordedAnswer = 1 << 20;
constexpr size_t kMaxTextUnits = 4096;
constexpr const char* kQueryInvalid =
    "Bad Request: query is too old and response timeout expired or query ID is invalid";

std::optional<int64_t> toInt(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

const std::string* find(const Params& p, const std::string& key) {
  auto it = p.find(key);
  return it == p.end() ? nullptr : &it->second;
}

int64_t intParam(const Params& p, const std::string& key, int64_t fallback) {
  const std::string* v = find(p, key);
  if (!v) return fallback;
  return toInt(*v).value_or(fallback);
}

std::optional<json> parseJson(const std::string& text) {
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::string dumpSafe(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// One connection, one thread: a held long poll must never keep another connection waiting.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(std::atomic<size_t>& accepted) : accepted_(accepted) {}
  ~ThreadPerConnection() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    ++accepted_;
    std::lock_guard lock(mu_);
    reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([fn = std::move(fn), done]() mutable {
                          fn();
                          fn = nullptr;
                          *done = true;
                        }),
                        done});
  }

  void shutdown() override {
    std::lock_guard lock(mu_);
    for (auto& w : workers_)
      if (w.thread.joinable()) w.thread.join();
    workers_.clear();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap() {
    auto finished = [](Worker& w) {
      if (!*w.done) return false;
      w.thread.join();
      return true;
    };
    workers_.erase(std::remove_if(workers_.begin(), workers_.end(), finished), workers_.end());
  }

  std::atomic<size_t>& accepted_;
  std::mutex mu_;
  std::vector<Worker> workers_;
};

// cpp-httplib listens with a backlog of 5: when hundreds of clients connect at once, the kernel drops
// their SYNs and they retry only after a second or more. Listening again on the bound socket raises it.
// The listening socket is a protected member; a pointer to it formed in a derived scope reaches it.
struct Backlog : httplib::Server {
  static bool widen(httplib::Server& server) { return ::listen(server.*(&Backlog::svr_sock_), SOMAXCONN) == 0; }
};

// cpp-httplib waits out the keep-alive time-out of idle connections when it stops; shutting down
// the accepted sockets of our port ends them at once. The local port singles them out: client
// sockets of this process have ephemeral local ports.
void cutConnections(int port) {
  std::vector<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir)) {
      auto fd = toInt(e->d_name);
      if (fd && *fd > 2 && *fd != dirfd(dir)) fds.push_back(static_cast<int>(*fd));
    }
    closedir(dir);
  }
  for (int fd : fds) {
    sockaddr_storage local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 || local.ss_family != AF_INET) continue;
    if (ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) != port) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
    ::shutdown(fd, SHUT_RDWR);
  }
}

bool loadPem(SSL_CTX& ctx, const std::string& certPem, const std::string& keyPem) {
  auto bio = [](const std::string& s) { return BIO_new_mem_buf(s.data(), static_cast<int>(s.size())); };
  BIO* certs = bio(certPem);
  bool ok = false;
  if (X509* leaf = PEM_read_bio_X509(certs, nullptr, nullptr, nullptr)) {
    ok = SSL_CTX_use_certificate(&ctx, leaf) == 1;
    X509_free(leaf);
    while (X509* extra = PEM_read_bio_X509(certs, nullptr, nullptr, nullptr))
      if (SSL_CTX_add_extra_chain_cert(&ctx, extra) != 1) X509_free(extra), ok = false;
  }
  BIO_free(certs);
  BIO* keys = bio(keyPem);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keys, nullptr, nullptr, nullptr);
  BIO_free(keys);
  ok = ok && key && SSL_CTX_use_PrivateKey(&ctx, key) == 1 && SSL_CTX_check_private_key(&ctx) == 1;
  EVP_PKEY_free(key);
  return ok;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool validToken(const std::string& token) {
  size_t colon = token.find(':');
  if (colon == std::string::npos || colon == 0 || token.size() > 80) return false;
  return std::all_of(token.begin(), token.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return c >= '0' && c <= '9'; });
}

struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::multimap<std::string, std::string> headers;
};

Answer ok(const json& result) {
  Answer a;
  a.body = json{{"ok", true}, {"result", result}}.dump();
  return a;
}

Answer refuse(int code, const std::string& description, const json& parameters = nullptr) {
  json body{{"ok", false}, {"error_code", code}, {"description", description}};
  if (!parameters.is_null()) body["parameters"] = parameters;
  Answer a;
  a.status = code;
  a.body = dumpSafe(body);
  return a;
}

Answer badRequest(const std::string& what) { return refuse(400, "Bad Request: " + what); }

// The update kinds the service knows, and those it sends when no list (or an empty one) is given.
const std::set<std::string>& knownKinds() {
  static const std::set<std::string> kinds{"business_connection",
                                           "business_message",
                                           "callback_query",
                                           "channel_post",
                                           "chat_boost",
                                           "chat_join_request",
                                           "chat_member",
                                           "chosen_inline_result",
                                           "deleted_business_messages",
                                           "edited_business_message",
                                           "edited_channel_post",
                                           "edited_message",
                                           "inline_query",
                                           "message",
                                           "message_reaction",
                                           "message_reaction_count",
                                           "my_chat_member",
                                           "poll",
                                           "poll_answer",
                                           "pre_checkout_query",
                                           "purchased_paid_media",
                                           "removed_chat_boost",
                                           "shipping_query"};
  return kinds;
}

bool sentByDefault(const std::string& kind) {
  return kind != "chat_member" && kind != "message_reaction" && kind != "message_reaction_count";
}

}  // namespace

struct BotApi::Impl {
  Options opt;
  int64_t botId = 0;
  TestCertificates made;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  std::atomic<size_t> accepted{0};

  mutable std::mutex mu;
  mutable std::condition_variable updatesCv;   // updates queued, a newer poll, stop
  mutable std::condition_variable requestsCv;  // a request answered, a poll held
  bool stopping = false;
  bool started = false;
  std::vector<json> pending;  // ascending update_id
  int64_t nextUpdateId = 1;
  int64_t newestId = 0;  // of the update queued last
  int64_t confirmed = 0;
  json allowed;  // the last allowed_updates list given; null = none yet
  uint64_t pollTicket = 0;
  int polling = 0;
  std::map<std::string, std::chrono::steady_clock::time_point> liveQueries;  // id -> when queued
  uint64_t queryCounter = 0;
  std::string lastQueryId;
  int64_t nextMessageId = 1;
  std::map<int64_t, std::string> messages;  // message_id -> chat key
  json commands = json::array();
  std::deque<Request> log;
  std::map<std::string, size_t> counts;    // lower-case method -> requests answered
  std::map<std::string, size_t> received;  // lower-case method -> requests received, answered or not
  struct Canned {
    std::string method;  // lower case; "" = any
    Fault fault;
  };
  std::vector<Canned> canned;
  std::chrono::milliseconds delay{0};
  std::set<std::string> holds;  // lower-case method names; "" = every method
  struct Held {
    std::string method;  // lower case
    bool released = false;
  };
  std::list<Held> held;                    // answers waiting for releaseAnswers
  mutable std::condition_variable heldCv;  // a release, stop
  int closeEvery = 0;
  uint64_t answers = 0;

  explicit Impl(Options o) : opt(std::move(o)) {
    botId = toInt(std::string_view(opt.token).substr(0, opt.token.find(':'))).value_or(0);
  }

  json botUser() const {
    return {{"id", botId}, {"is_bot", true}, {"first_name", "Quorvel Test"}, {"username", opt.botUsername}};
  }

  // ---- state helpers (caller holds mu) ----

  int64_t queueLocked(json update) {
    if (!update.is_object()) throw std::invalid_argument("an update must be a JSON object");
    int64_t id;
    if (update.contains("update_id") && update["update_id"].is_number_integer()) {
      id = update["update_id"].get<int64_t>();
    } else {
      id = nextUpdateId;
      update["update_id"] = id;
    }
    if (id < std::numeric_limits<int64_t>::max()) nextUpdateId = id + 1;
    newestId = id;
    if (!wanted(update)) return id;  // dropped as the service drops kinds the client did not ask for
    if (update.contains("inline_query") && update["inline_query"].is_object()) {
      const json& qid = update["inline_query"].value("id", json());
      auto now = std::chrono::steady_clock::now();
      if (qid.is_string())
        liveQueries[qid.get<std::string>()] = now;
      else if (qid.is_number())
        liveQueries[qid.dump()] = now;
    }
    auto pos = std::upper_bound(pending.begin(), pending.end(), id,
                                [](int64_t v, const json& u) { return v < u["update_id"].get<int64_t>(); });
    pending.insert(pos, std::move(update));
    updatesCv.notify_all();
    return id;
  }

  void confirm(int64_t offset) {
    confirmed = offset;
    std::erase_if(pending, [&](const json& u) { return u["update_id"].get<int64_t>() < offset; });
  }

  bool inFuture(int64_t offset) const {
    return newestId <= std::numeric_limits<int64_t>::max() - 10 && offset > newestId + 10;
  }

  // Whether the current allowed_updates list lets the update through; decided by its first known kind.
  bool wanted(const json& update) const {
    for (const auto& [key, value] : update.items()) {
      if (!knownKinds().count(key)) continue;
      if (allowed.is_null() || allowed.empty()) return sentByDefault(key);
      return std::find(allowed.begin(), allowed.end(), key) != allowed.end();
    }
    return true;
  }

  bool hasFrom(int64_t offset) const {
    return std::any_of(pending.begin(), pending.end(),
                       [&](const json& u) { return u["update_id"].get<int64_t>() >= offset; });
  }

  // ---- methods ----

  Answer getMe(const Params&) {
    json user = botUser();
    user["can_join_groups"] = true;
    user["can_read_all_group_messages"] = false;
    user["supports_inline_queries"] = true;
    return ok(user);
  }

  Answer getUpdates(const Params& p) {
    int64_t offset = intParam(p, "offset", 0);
    int64_t limit = std::clamp<int64_t>(intParam(p, "limit", 100), 1, 100);
    int64_t timeout = std::clamp<int64_t>(intParam(p, "timeout", 0), 0, 50);
    std::optional<json> kinds;
    if (const std::string* text = find(p, "allowed_updates")) {
      kinds = parseJson(*text);
      if (!kinds || !kinds->is_array()) return badRequest("can't parse allowed updates JSON array");
    }
    std::unique_lock lock(mu);
    uint64_t ticket = ++pollTicket;
    updatesCv.notify_all();  // ends an older held poll with 409
    if (kinds) {
      allowed = std::move(*kinds);
      std::erase_if(pending, [&](const json& u) { return !wanted(u); });
    }
    if (inFuture(offset)) {
      offset = 0;  // as if none was given: from the oldest unconfirmed update, confirming nothing
    } else if (offset > 0) {
      confirm(offset);
    } else if (offset < 0) {
      // Counts from the end of the queue; what lies before is forgotten.
      size_t keep = static_cast<size_t>(-std::max<int64_t>(offset, -1'000'000));
      if (pending.size() > keep) pending.erase(pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(keep));
      offset = 0;
    }
    auto ready = [&] { return stopping || ticket != pollTicket || hasFrom(offset); };
    if (timeout > 0 && !ready()) {
      ++polling;
      requestsCv.notify_all();
      updatesCv.wait_for(lock, std::chrono::seconds(timeout), ready);
      --polling;
    }
    if (ticket != pollTicket)
      return refuse(
          409, "Conflict: terminated by other getUpdates request; make sure that only one bot instance is running");
    json result = json::array();
    for (const json& u : pending) {
      if (static_cast<int64_t>(result.size()) >= limit) break;
      if (u["update_id"].get<int64_t>() >= offset) result.push_back(u);
    }
    return ok(result);
  }

  Answer setMyCommands(const Params& p) {
    const std::string* text = find(p, "commands");
    if (!text) return badRequest("parameter \"commands\" is required");
    auto list = parseJson(*text);
    if (!list) return badRequest("can't parse commands JSON object");
    if (!list->is_array()) return badRequest("field \"commands\" must be an Array");
    if (list->size() > 100) return badRequest("too many commands");
    json stored = json::array();
    for (const json& c : *list) {
      if (!c.is_object()) return badRequest("field \"commands\" must contain objects");
      if (!c.contains("command") || !c["command"].is_string()) return badRequest("Can't find field \"command\"");
      if (!c.contains("description") || !c["description"].is_string())
        return badRequest("Can't find field \"description\"");
      std::string name = c["command"].get<std::string>();
      if (!name.empty() && name.front() == '/') name.erase(0, 1);
      bool nameOk = !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
      });
      if (!nameOk) return badRequest("BOT_COMMAND_INVALID");
      std::string description = c["description"].get<std::string>();
      size_t units = detail::utf16Length(description);
      if (units == 0 || units > 256) return badRequest("BOT_COMMAND_DESCRIPTION_INVALID");
      stored.push_back({{"command", name}, {"description", description}});
    }
    std::lock_guard lock(mu);
    commands = stored;
    return ok(true);
  }

  Answer getMyCommands(const Params&) {
    std::lock_guard lock(mu);
    return ok(commands);
  }

  // nullopt when the message text is acceptable, else the refusal.
  static std::optional<Answer> checkText(const json& holder) {
    if (!holder.contains("message_text")) return badRequest("Can't find field \"message_text\"");
    const json& text = holder["message_text"];
    if (!text.is_string()) return badRequest("Field \"message_text\" must be of type String");
    const std::string& s = text.get_ref<const std::string&>();
    if (detail::isBlank(s)) return badRequest("message text is empty");
    if (detail::utf16Length(s) > kMaxTextUnits) return badRequest("MESSAGE_TOO_LONG");
    return std::nullopt;
  }

  static std::optional<Answer> checkResult(const json& r, std::set<std::string>& ids) {
    if (!r.is_object()) return badRequest("inline query result must be an object");
    if (!r.contains("id")) return badRequest("Can't find field \"id\"");
    const json& idValue = r["id"];
    std::string id;
    if (idValue.is_string())
      id = idValue.get<std::string>();
    else if (idValue.is_number())
      id = idValue.dump();
    else
      return badRequest("Field \"id\" must be of type String");
    if (id.empty()) return badRequest("RESULT_ID_EMPTY");
    if (id.size() > 64) return badRequest("RESULT_ID_INVALID");
    if (!ids.insert(id).second) return badRequest("RESULT_ID_DUPLICATE");
    if (!r.contains("type") || !r["type"].is_string()) return badRequest("Can't find field \"type\"");
    static const std::set<std::string> known{"article",   "audio", "contact", "document", "game",  "gif",  "location",
                                             "mpeg4_gif", "photo", "sticker", "venue",    "video", "voice"};
    std::string type = lower(r["type"].get<std::string>());
    if (!known.count(type)) return badRequest("RESULT_TYPE_INVALID");
    const json* content = r.contains("input_message_content") ? &r["input_message_content"] : nullptr;
    if (content && !content->is_object()) return badRequest("Field \"input_message_content\" must be of type Object");
    if (type == "article") {
      if (!r.contains("title") || !r["title"].is_string()) return badRequest("Can't find field \"title\"");
      if (detail::isBlank(r["title"].get<std::string>())) return badRequest("RESULT_TITLE_EMPTY");
      if (!content) return checkText(r);
    }
    if (type == "photo" && !r.contains("photo_url") && !r.contains("photo_file_id"))
      return badRequest("Can't find field \"photo_url\"");
    if (content) {
      // Location, venue, contact and invoice contents carry no text.
      bool textless =
          content->contains("latitude") || content->contains("phone_number") || content->contains("payload");
      if (!textless) return checkText(*content);
    } else if (r.contains("message_text")) {
      return checkText(r);
    }
    return std::nullopt;
  }

  Answer answerInlineQuery(const Params& p) {
    json results = json::array();
    if (const std::string* text = find(p, "results"); text && *text != "null") {
      auto parsed = parseJson(*text);
      if (!parsed) return badRequest("can't parse inline query results JSON object");
      if (!parsed->is_array()) return badRequest("Field \"results\" must be of type Array");
      results = std::move(*parsed);
    }
    if (results.size() > 50) return badRequest("too many inline query results specified");
    std::set<std::string> ids;
    for (const json& r : results)
      if (auto refusal = checkResult(r, ids)) return *refusal;
    const std::string* pmText = find(p, "switch_pm_text");
    if (pmText && !pmText->empty()) {
      const std::string* param = find(p, "switch_pm_parameter");
      if (!param || param->empty()) return badRequest("START_PARAM_EMPTY");
      bool valid = param->size() <= 64 && std::all_of(param->begin(), param->end(), [](char c) {
                     return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
                   });
      if (!valid) return badRequest("START_PARAM_INVALID");
    }
    const std::string* queryId = find(p, "inline_query_id");
    std::lock_guard lock(mu);
    auto live = queryId ? liveQueries.find(*queryId) : liveQueries.end();
    if (live == liveQueries.end()) return refuse(400, kQueryInvalid);
    bool expired = opt.queryLifetime.count() > 0 && std::chrono::steady_clock::now() - live->second > opt.queryLifetime;
    liveQueries.erase(live);
    if (expired) return refuse(400, kQueryInvalid);
    return ok(true);
  }

  // A chat for chat_id: a number or "@username". Sets `key` to the chat's identity.
  static std::optional<json> chatFor(const Params& p, std::string& key) {
    const std::string* v = find(p, "chat_id");
    if (!v || v->empty()) return std::nullopt;
    if ((*v)[0] == '@') {
      std::string name = v->substr(1);
      bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
      });
      if (!valid) return std::nullopt;
      key = lower(*v);
      return json{{"id", -1001000000001}, {"type", "channel"}, {"title", name}, {"username", name}};
    }
    auto id = toInt(*v);
    if (!id || *id == 0) return std::nullopt;
    key = std::to_string(*id);
    if (*id > 0) return json{{"id", *id}, {"type", "private"}, {"first_name", "Test"}};
    return json{{"id", *id}, {"type", *id <= -1000000000000 ? "supergroup" : "group"}, {"title", "Test group"}};
  }

  json newMessage(const json& chat, const std::string& key) {
    std::lock_guard lock(mu);
    int64_t id = nextMessageId++;
    messages[id] = key;
    return {
        {"message_id", id}, {"date", static_cast<int64_t>(std::time(nullptr))}, {"chat", chat}, {"from", botUser()}};
  }

  Answer sendMessage(const Params& p) {
    std::string key;
    auto chat = chatFor(p, key);
    if (!chat) return badRequest("chat not found");
    const std::string* text = find(p, "text");
    if (!text || detail::isBlank(*text)) return badRequest("message text is empty");
    if (detail::utf16Length(*text) > kMaxTextUnits) return badRequest("message is too long");
    json markup;
    if (const std::string* m = find(p, "reply_markup")) {
      auto parsed = parseJson(*m);
      if (!parsed) return badRequest("can't parse reply keyboard markup JSON object");
      if (!parsed->is_object()) return badRequest("object expected as reply markup");
      markup = std::move(*parsed);
    }
    json message = newMessage(*chat, key);
    message["text"] = *text;
    if (!markup.is_null()) message["reply_markup"] = markup;
    return ok(message);
  }

  Answer sendPhoto(const Params& p) {
    std::string key;
    auto chat = chatFor(p, key);
    if (!chat) return badRequest("chat not found");
    const std::string* photo = find(p, "photo");
    if (!photo || photo->empty()) return badRequest("there is no photo in the request");
    const std::string* caption = find(p, "caption");
    if (caption && detail::utf16Length(*caption) > 1024) return badRequest("message caption is too long");
    json message = newMessage(*chat, key);
    std::string fileId = "AgACAgQAAxkDAAI" + std::to_string(message["message_id"].get<int64_t>());
    message["photo"] = json::array({
        {{"file_id", fileId + "s"},
         {"file_unique_id", fileId.substr(0, 8) + "s"},
         {"width", 90},
         {"height", 90},
         {"file_size", 1500}},
        {{"file_id", fileId + "m"},
         {"file_unique_id", fileId.substr(0, 8) + "m"},
         {"width", 320},
         {"height", 320},
         {"file_size", 21000}},
    });
    if (caption) message["caption"] = *caption;
    return ok(message);
  }

  Answer answerCallbackQuery(const Params& p) {
    const std::string* text = find(p, "text");
    if (text && detail::utf16Length(*text) > 200) return badRequest("MESSAGE_TOO_LONG");
    return ok(true);
  }

  Answer deleteMessage(const Params& p) {
    std::string key;
    auto chat = chatFor(p, key);
    if (!chat) return badRequest("chat not found");
    auto id = toInt(find(p, "message_id") ? *find(p, "message_id") : "");
    std::lock_guard lock(mu);
    auto it = id ? messages.find(*id) : messages.end();
    if (it == messages.end() || it->second != key) return badRequest("message to delete not found");
    messages.erase(it);
    return ok(true);
  }

  using Method = Answer (Impl::*)(const Params&);
  static const std::map<std::string, Method>& methods() {
    static const std::map<std::string, Method> table{
        {"answercallbackquery", &Impl::answerCallbackQuery},
        {"answerinlinequery", &Impl::answerInlineQuery},
        {"deletemessage", &Impl::deleteMessage},
        {"getme", &Impl::getMe},
        {"getmycommands", &Impl::getMyCommands},
        {"getupdates", &Impl::getUpdates},
        {"sendmessage", &Impl::sendMessage},
        {"sendphoto", &Impl::sendPhoto},
        {"setmycommands", &Impl::setMyCommands},
    };
    return table;
  }

  // ---- request handling ----

  struct Part {
    std::string name, filename, content;
  };

  // Fills rec.form and rec.params; returns a refusal for a body or parameter the service refuses.
  static std::optional<Answer> readParams(Request& rec, const std::string& type, const std::vector<Part>& parts) {
    std::set<std::string> binary;  // file parts are bytes, not strings
    if (type == "application/x-www-form-urlencoded") {
      detail::parseFormInto(rec.body, rec.form);
    } else if (type == "application/json") {
      auto doc = parseJson(rec.body);
      if (!doc || !doc->is_object()) return badRequest("can't parse JSON object");
      for (auto& [key, value] : doc->items()) {
        if (value.is_null()) continue;
        rec.form.emplace(key, value.is_string() ? value.get<std::string>() : dumpSafe(value));
      }
    } else if (type == "multipart/form-data") {
      for (const Part& part : parts) {
        if (rec.form.emplace(part.name, part.content).second && !part.filename.empty()) binary.insert(part.name);
      }
    }
    rec.params = rec.query;
    for (const auto& kv : rec.form) rec.params.emplace(kv);
    for (const Params* p : {&rec.query, &rec.form}) {
      for (const auto& [key, value] : *p) {
        if (value.size() > kMaxParamBytes) return refuse(413, "Request Entity Too Large");
      }
    }
    for (const Params* p : {&rec.query, &rec.form}) {
      for (const auto& [key, value] : *p) {
        bool isFile = p == &rec.form && binary.count(key);
        if (!detail::validUtf8(key) || (!isFile && !detail::validUtf8(value)))
          return badRequest("strings must be encoded in UTF-8");
      }
    }
    return std::nullopt;
  }

  std::optional<Answer> takeCanned(const std::string& method) {
    std::lock_guard lock(mu);
    std::string m = lower(method);
    for (auto it = canned.begin(); it != canned.end(); ++it) {
      if (!it->method.empty() && it->method != m) continue;
      Answer a{it->fault.status, it->fault.body, it->fault.contentType, it->fault.headers};
      if (it->fault.times > 0 && --it->fault.times == 0) canned.erase(it);
      return a;
    }
    return std::nullopt;
  }

  Answer answerFor(Request& rec, const std::string& type, const std::vector<Part>& parts) {
    std::optional<Answer> paramRefusal = readParams(rec, type, parts);
    const std::string& path = rec.path;
    if (path.rfind("/bot", 0) != 0) return refuse(404, "Not Found");
    size_t slash = path.find('/', 4);
    if (slash == std::string::npos || slash == 4) return refuse(404, "Not Found");
    std::string token = path.substr(4, slash - 4);
    std::string method = path.substr(slash + 1);
    if (method.empty() || method.find('/') != std::string::npos) return refuse(404, "Not Found");
    rec.method = method;
    if (auto a = takeCanned(method)) return *a;
    if (!validToken(token)) return refuse(401, "Unauthorized: invalid token specified");
    if (token != opt.token) return refuse(401, "Unauthorized");
    if (paramRefusal) return *paramRefusal;
    auto it = methods().find(lower(method));
    if (it == methods().end()) return refuse(404, "Not Found: method not found");
    return (this->*(it->second))(rec.params);
  }

  static void respond(httplib::Response& res, const Answer& a, bool close) {
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    if (!close) {
      res.set_content(a.body, a.contentType);
      return;
    }
    // A handler's "Connection: close" alone does not end the connection in cpp-httplib 0.11; a content
    // provider that fails once the whole body is out does, after the client has its complete answer.
    res.set_header("Connection", "close");
    auto body = std::make_shared<std::string>(a.body);
    res.set_content_provider(body->size(), a.contentType,
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               sink.write(body->data() + offset, length);
                               return false;
                             });
  }

  void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    const auto arrived = std::chrono::steady_clock::now();
    std::string body;
    std::vector<Part> parts;
    if (reader && req.is_multipart_form_data()) {
      (*reader)(
          [&](const httplib::MultipartFormData& f) {
            parts.push_back({f.name, f.filename, {}});
            return true;
          },
          [&](const char* data, size_t n) {
            parts.back().content.append(data, n);
            return true;
          });
    } else if (reader) {
      (*reader)([&](const char* data, size_t n) {
        body.append(data, n);
        return true;
      });
    } else {
      body = req.body;
    }

    if (opt.control && req.path.rfind("/control/", 0) == 0) {
      auto [status, answer] = control::handle(*owner, req.method, req.path.substr(9), req.params, body);
      res.status = status;
      res.set_content(answer, "application/json");
      return;
    }

    Request rec;
    rec.arrived = arrived;
    rec.httpMethod = req.method;
    rec.path = req.path;
    for (const auto& [k, v] : req.headers) {
      // cpp-httplib files the socket's addresses among the headers.
      if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") rec.headers.emplace(k, v);
    }
    rec.body = std::move(body);
    if (size_t q = req.target.find('?'); q != std::string::npos)
      detail::parseFormInto(std::string_view(req.target).substr(q + 1), rec.query);
    Answer a = answerFor(rec, detail::mediaType(req.get_header_value("Content-Type")), parts);

    bool close = false;
    {
      std::unique_lock lock(mu);
      const std::string method = lower(rec.method);
      ++received[method];
      if (holds.count("") || holds.count(method)) {
        auto me = held.insert(held.end(), Held{method});
        requestsCv.notify_all();
        heldCv.wait(lock, [&] { return stopping || me->released; });
        held.erase(me);
      } else {
        requestsCv.notify_all();
      }
      if (delay.count() > 0) updatesCv.wait_for(lock, delay, [&] { return stopping; });
      rec.status = a.status;
      rec.answer = a.body.substr(0, kMaxRecordedAnswer);
      rec.answered = std::chrono::steady_clock::now();
      ++counts[lower(rec.method)];
      log.push_back(std::move(rec));
      if (opt.maxRecorded > 0 && log.size() > opt.maxRecorded) log.pop_front();
      ++answers;
      close = closeEvery > 0 && answers % static_cast<uint64_t>(closeEvery) == 0;
      requestsCv.notify_all();
    }
    respond(res, a, close);
  }

  BotApi* owner = nullptr;
};

BotApi::BotApi(Options options) : impl_(std::make_unique<Impl>(std::move(options))) { impl_->owner = this; }

BotApi::~BotApi() { stop(); }

void BotApi::start() {
  Impl& d = *impl_;
  if (d.started || d.stopping) throw std::logic_error("BotApi::start called twice");
  if (d.opt.https) {
    std::string cert = d.opt.certPem, key = d.opt.keyPem;
    if (!d.opt.certFile.empty()) cert = readFile(d.opt.certFile);
    if (!d.opt.keyFile.empty()) key = readFile(d.opt.keyFile);
    if (cert.empty() || key.empty()) {
      d.made = makeTestCertificates();
      cert = d.made.certPem;
      key = d.made.keyPem;
    }
    d.server = std::make_unique<httplib::SSLServer>([cert, key](SSL_CTX& ctx) { return loadPem(ctx, cert, key); });
  } else {
    d.server = std::make_unique<httplib::Server>();
  }
  if (!d.server->is_valid()) throw std::runtime_error("botapi emulator: server certificate or key not usable");
  d.server->new_task_queue = [&d] { return new ThreadPerConnection(d.accepted); };
  d.server->set_keep_alive_max_count(1'000'000'000);  // the service keeps connections; closing is setCloseEvery's
  d.server->set_keep_alive_timeout(30);
  d.server->set_tcp_nodelay(true);  // headers and body go out in separate writes; Nagle would hold the second
  d.server->set_payload_max_length(128u << 20);  // a 64 MiB canned body still fits a control request
  d.server->Get(".*", [&d](const httplib::Request& req, httplib::Response& res) { d.handle(req, res, nullptr); });
  d.server->Post(".*", [&d](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
    d.handle(req, res, &r);
  });
  d.port = d.opt.port > 0 ? (d.server->bind_to_port("127.0.0.1", d.opt.port) ? d.opt.port : -1)
                          : d.server->bind_to_any_port("127.0.0.1");
  if (d.port <= 0) throw std::runtime_error("botapi emulator: cannot bind 127.0.0.1");
  if (!Backlog::widen(*d.server)) throw std::runtime_error("botapi emulator: cannot widen the listen backlog");
  d.started = true;
  d.thread = std::thread([&d] { d.server->listen_after_bind(); });
  // stop() is a no-op for cpp-httplib until its accept loop runs, so start() returns only then.
  while (!d.server->is_running()) std::this_thread::yield();
}

void BotApi::stop() {
  Impl& d = *impl_;
  if (!d.started) return;
  {
    std::lock_guard lock(d.mu);
    d.stopping = true;
  }
  d.updatesCv.notify_all();
  d.heldCv.notify_all();
  d.server->stop();
  cutConnections(d.port);
  if (d.thread.joinable()) d.thread.join();
  d.started = false;
}

int BotApi::port() const { return impl_->port; }

std::string BotApi::baseUrl() const {
  return std::string(impl_->opt.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) + "/bot";
}

const std::string& BotApi::token() const { return impl_->opt.token; }

std::string BotApi::caPem() const { return impl_->made.caPem; }

int64_t BotApi::queueUpdate(json update) {
  std::lock_guard lock(impl_->mu);
  return impl_->queueLocked(std::move(update));
}

void BotApi::setNextUpdateId(int64_t id) {
  std::lock_guard lock(impl_->mu);
  impl_->nextUpdateId = id;
}

int64_t BotApi::queueInlineQuery(const std::string& text, int64_t fromId, std::string* queryId) {
  std::lock_guard lock(impl_->mu);
  std::string id = std::to_string(4'000'000'000'000'000'000ULL + ++impl_->queryCounter);
  impl_->lastQueryId = id;
  if (queryId) *queryId = id;
  json from{{"id", fromId},
            {"is_bot", false},
            {"first_name", "Test"},
            {"username", "user" + std::to_string(fromId)},
            {"language_code", "en"}};
  return impl_->queueLocked(
      {{"inline_query", {{"id", id}, {"from", from}, {"query", text}, {"offset", ""}, {"chat_type", "sender"}}}});
}

int64_t BotApi::queueMessage(const std::string& text, int64_t chatId) {
  std::lock_guard lock(impl_->mu);
  Impl& d = *impl_;
  int64_t userId = chatId > 0 ? chatId : 1001;
  json chat = chatId > 0 ? json{{"id", chatId}, {"type", "private"}, {"first_name", "Test"}}
                         : json{{"id", chatId}, {"type", "group"}, {"title", "Test group"}};
  int64_t messageId = d.nextMessageId++;
  d.messages[messageId] = std::to_string(chatId);
  json message{{"message_id", messageId},
               {"from", {{"id", userId}, {"is_bot", false}, {"first_name", "Test"}, {"language_code", "en"}}},
               {"chat", chat},
               {"date", static_cast<int64_t>(std::time(nullptr))},
               {"text", text}};
  if (!text.empty() && text[0] == '/') {
    std::string word = text.substr(0, text.find_first_of(" \n\t"));
    message["entities"] =
        json::array({{{"type", "bot_command"}, {"offset", 0}, {"length", detail::utf16Length(word)}}});
  }
  return d.queueLocked({{"message", message}});
}

void BotApi::expireInlineQueries() {
  std::lock_guard lock(impl_->mu);
  impl_->liveQueries.clear();
}

std::string BotApi::lastInlineQueryId() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lastQueryId;
}

int64_t BotApi::confirmedOffset() const {
  std::lock_guard lock(impl_->mu);
  return impl_->confirmed;
}

size_t BotApi::pendingUpdates() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pending.size();
}

bool BotApi::waitForPoll(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->requestsCv.wait_for(lock, timeout, [&] { return impl_->polling > 0; });
}

json BotApi::allowedUpdates() const {
  std::lock_guard lock(impl_->mu);
  return impl_->allowed;
}

std::vector<Request> BotApi::requests() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->log.begin(), impl_->log.end()};
}

std::vector<Request> BotApi::requests(const std::string& method) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Request> out;
  std::string m = lower(method);
  for (const Request& r : impl_->log)
    if (lower(r.method) == m) out.push_back(r);
  return out;
}

bool BotApi::waitForReceived(const std::string& method, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  const std::string m = lower(method);
  return impl_->requestsCv.wait_for(lock, timeout, [&] {
    auto it = impl_->received.find(m);
    return (it == impl_->received.end() ? 0 : it->second) >= count;
  });
}

bool BotApi::waitFor(const std::string& method, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  std::string m = lower(method);
  return impl_->requestsCv.wait_for(lock, timeout, [&] {
    auto it = impl_->counts.find(m);
    return (it == impl_->counts.end() ? 0 : it->second) >= count;
  });
}

size_t BotApi::count(const std::string& method) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->counts.find(lower(method));
  return it == impl_->counts.end() ? 0 : it->second;
}

void BotApi::clearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
  impl_->counts.clear();
  impl_->received.clear();
}

size_t BotApi::connections() const { return impl_->accepted; }

void BotApi::addFault(const std::string& method, Fault fault) {
  if (fault.times == 0) return;
  std::lock_guard lock(impl_->mu);
  impl_->canned.push_back({lower(method), std::move(fault)});
}

void BotApi::clearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->canned.clear();
  impl_->delay = std::chrono::milliseconds(0);
  impl_->closeEvery = 0;
}

void BotApi::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  impl_->delay = delay;
}

void BotApi::holdAnswers(const std::string& method) {
  std::lock_guard lock(impl_->mu);
  impl_->holds.insert(lower(method));
}

void BotApi::releaseAnswers(const std::string& method) {
  const std::string m = lower(method);
  {
    std::lock_guard lock(impl_->mu);
    if (m.empty())
      impl_->holds.clear();
    else
      impl_->holds.erase(m);
    for (Impl::Held& h : impl_->held)
      if (m.empty() || h.method == m) h.released = true;
  }
  impl_->heldCv.notify_all();
}

void BotApi::setCloseEvery(int n) {
  std::lock_guard lock(impl_->mu);
  impl_->closeEvery = std::max(n, 0);
  impl_->answers = 0;
}

void BotApi::setTooManyRequests(const std::string& method, int retryAfter, int times) {
  if (times == 0) return;
  Answer a = refuse(429, "Too Many Requests: retry after " + std::to_string(retryAfter), {{"retry_after", retryAfter}});
  std::lock_guard lock(impl_->mu);
  impl_->canned.push_back(
      {lower(method), Fault{429, a.body, "application/json", times, {{"Retry-After", std::to_string(retryAfter)}}}});
}

void BotApi::setRefusal(const std::string& method, int errorCode, const std::string& description, int times,
                        const json& parameters) {
  if (times == 0) return;
  Answer a = refuse(errorCode, description, parameters);
  std::lock_guard lock(impl_->mu);
  impl_->canned.push_back({lower(method), Fault{errorCode, a.body, "application/json", times}});
}

}  // namespace emulator
