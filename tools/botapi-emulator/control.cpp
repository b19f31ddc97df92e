/*
 * Turns one control request into calls on a BotApi and the outcome into a JSON answer. handle
 * picks a branch by HTTP method and path, small helpers read the query or body and fill in
 * defaults, and reply dumps the result. Nothing is stored here, so whatever a request changes
 * lives in the BotApi. Helpers report bad input by throwing, which the one catch in handle turns
 * into a 400, so a new branch needs no error handling of its own.
 */
#include "control.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace emulator::control {
namespace {

using Reply = std::pair<int, std::string>;

// Recorded bodies may hold bytes that are not UTF-8, on which a strict dump throws; the replace
// handler writes U+FFFD instead. A throw from here would also escape handle when its catch builds
// the error.
Reply reply(const json& body, int status = 200) {
  return {status, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

Reply error(int status, const std::string& what) { return reply({{"error", what}}, status); }

std::string queryValue(const std::multimap<std::string, std::string>& q, const std::string& key,
                       const std::string& fallback = "") {
  auto it = q.find(key);
  return it == q.end() ? fallback : it->second;
}

std::chrono::milliseconds timeoutOf(const std::multimap<std::string, std::string>& q) {
  // stol throws on text without a leading number. The clamp bounds how long a request can block
  // its thread: -5 becomes 0 and 300000 becomes 120000.
  long ms = std::stol(queryValue(q, "timeout_ms", "5000"));
  return std::chrono::milliseconds(std::clamp(ms, 0L, 120'000L));
}

json object(const std::string& body) {
  // An empty body counts as {}, so a request whose fields all have defaults can be posted without
  // one.
  json v = body.empty() ? json::object() : json::parse(body);
  if (!v.is_object()) throw std::invalid_argument("a JSON object expected");
  return v;
}

// Bytes that a JSON string cannot carry (0xFF, an encoded surrogate) come base64-encoded.
std::string fromBase64(const std::string& text) {
  // For "QQ==" the last character other than '=' is at index 1, so padding is 4 - 2 = 2; the
  // decoder reports 3 bytes and the resize below leaves 1.
  size_t padding = text.size() - (text.find_last_not_of('=') + 1);  // npos + 1 is 0: all padding
  if (text.size() % 4 != 0 || padding > 2) throw std::invalid_argument("body_base64 is not base64");
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw std::invalid_argument("body_base64 is not base64");
  out.resize(static_cast<size_t>(n) - padding);  // EVP_DecodeBlock counts the padding as zero bytes
  return out;
}

Fault faultOf(const json& in) {
  Fault f;
  // value falls back only when the key is absent; a value of the wrong type throws. Below,
  // body_base64 wins over body when both are given.
  f.status = in.value("status", 500);
  f.body = in.contains("body_base64") ? fromBase64(in.at("body_base64").get<std::string>()) : in.value("body", "");
  f.contentType = in.value("content_type", "application/json");
  f.times = in.value("times", 1);
  if (in.contains("headers"))
    for (const auto& [name, value] : in.at("headers").items()) f.headers.emplace(name, value.get<std::string>());
  return f;
}

}  // namespace

json toJson(const Request& r) {
  json headers = json::object();
  for (const auto& [k, v] : r.headers) headers[k] = v;  // a repeated header keeps its last value
  return {
      {"method", r.method}, {"httpMethod", r.httpMethod}, {"path", r.path}, {"params", r.params}, {"query", r.query},
      {"form", r.form},     {"headers", headers},         {"body", r.body}, {"status", r.status}, {"answer", r.answer},
      {"inReply", r.inReply}};
}

Reply handle(BotApi& api, const std::string& httpMethod, const std::string& path,
             const std::multimap<std::string, std::string>& query, const std::string& body) {
  const bool get = httpMethod == "GET";
  const bool post = httpMethod == "POST";
  try {
    if (post && path == "updates") {
      json in = json::parse(body);
      json ids = json::array();
      if (in.is_array()) {
        // Ids come back in array order. If an element throws, those before it are already queued
        // and nothing here takes them back, though the answer is a 400.
        for (json& u : in) ids.push_back(api.queueUpdate(std::move(u)));
      } else {
        ids.push_back(api.queueUpdate(std::move(in)));
      }
      return reply({{"ids", ids}});
    }
    if (post && path == "inline_query") {
      json in = object(body);
      std::string queryId;
      // The type of the default is the type that value returns: a plain 1001 would read the id as
      // int and cut ids beyond 32 bits.
      int64_t id = api.queueInlineQuery(in.value("text", ""), in.value("from", int64_t{1001}), &queryId);
      return reply({{"update_id", id}, {"query_id", queryId}});
    }
    if (post && path == "message") {
      json in = object(body);
      return reply({{"update_id", api.queueMessage(in.value("text", ""), in.value("chat_id", int64_t{1001}))}});
    }
    if (get && path == "requests") {
      std::string method = queryValue(query, "method");
      json out = json::array();
      // Both overloads return copies, so the loop needs no lock while requests keep coming in.
      for (const Request& r : method.empty() ? api.requests() : api.requests(method)) out.push_back(toJson(r));
      return reply(out);
    }
    if (post && path == "clear") {
      api.clearRequests();
      return reply({{"ok", true}});
    }
    if (get && path == "wait") {
      std::string method = queryValue(query, "method");
      size_t count = std::stoul(queryValue(query, "count", "1"));
      bool ok = api.waitFor(method, count, timeoutOf(query));
      // The count is read after the wait: on a timeout it shows how far things got, and it can
      // exceed what was asked for. A timeout is still a 200, with ok false.
      return reply({{"ok", ok}, {"count", api.count(method)}});
    }
    if (get && path == "wait_received") {
      std::string method = queryValue(query, "method");
      size_t count = std::stoul(queryValue(query, "count", "1"));
      return reply({{"ok", api.waitForReceived(method, count, timeoutOf(query))}});
    }
    if (get && path == "wait_poll") {
      return reply({{"ok", api.waitForPoll(timeoutOf(query))}});
    }
    if (post && path == "hold") {
      api.holdAnswers(object(body).value("method", ""));
      return reply({{"ok", true}});
    }
    if (post && path == "release") {
      api.releaseAnswers(object(body).value("method", ""));
      return reply({{"ok", true}});
    }
    if (post && path == "next_update_id") {
      api.setNextUpdateId(object(body).at("id").get<int64_t>());
      return reply({{"ok", true}});
    }
    if (get && path == "allowed_updates") {
      return reply({{"allowed_updates", api.allowedUpdates()}});
    }
    if (post && path == "fault") {
      json in = object(body);
      // faultOf finishes before addFault is entered, so a malformed fault adds nothing.
      api.addFault(in.value("method", ""), faultOf(in));
      return reply({{"ok", true}});
    }
    if (post && path == "too_many") {
      json in = object(body);
      // With an empty body, the next call of any method gets one 429 with retry_after 1.
      api.setTooManyRequests(in.value("method", ""), in.value("retry_after", 1), in.value("times", 1));
      return reply({{"ok", true}});
    }
    if (post && path == "refusal") {
      json in = object(body);
      api.setRefusal(in.value("method", ""), in.value("error_code", 400), in.value("description", "Bad Request"),
                     in.value("times", 1), in.value("parameters", json()));
      return reply({{"ok", true}});
    }
    if (post && path == "delay") {
      json in = object(body);
      api.setDelay(std::chrono::milliseconds(in.value("ms", 0)), in.value("method", ""));
      return reply({{"ok", true}});
    }
    if (post && path == "close_every") {
      // A missing n means 0, which switches the closing off.
      api.setCloseEvery(object(body).value("n", 0));
      return reply({{"ok", true}});
    }
    if (post && path == "drop_every") {
      json in = object(body);
      api.setDropEvery(in.value("n", 0), in.value("method", ""));
      return reply({{"ok", true}});
    }
    if (post && path == "clear_faults") {
      api.clearFaults();
      return reply({{"ok", true}});
    }
    if (post && path == "expire_queries") {
      api.expireInlineQueries();
      return reply({{"ok", true}});
    }
    if (post && path == "webhook_target") {
      api.setWebhookTarget(object(body).value("target", ""));
      return reply({{"ok", true}});
    }
    if (get && path == "deliveries") {
      json out = json::array();
      for (const Delivery& d : api.deliveries())
        out.push_back({{"update_id", d.updateId}, {"status", d.status}, {"error", d.error}, {"reply", d.reply}});
      return reply(out);
    }
    if (get && path == "state") {
      // These are separate calls, so the figures may belong to slightly different moments.
      // "requests" counts the records still kept, which can be fewer than were received.
      return reply({{"confirmed_offset", api.confirmedOffset()},
                    {"pending_updates", api.pendingUpdates()},
                    {"requests", api.requests().size()},
                    {"connections", api.connections()}});
    }
  } catch (const std::exception& e) {
    return error(400, e.what());
  }
  // Also reached by a known path with the wrong HTTP method, such as GET clear.
  return error(404, "no such control request: " + httpMethod + " /control/" + path);
}

}  // namespace emulator::control
