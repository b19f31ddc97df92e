// From an HTTP request to its answer: the /control/ interface, the address, the token and the method.
#include <algorithm>

#include "connection.h"
#include "control.h"
#include "impl.h"
#include "schema.h"

namespace emulator {

using detail::Answer;
using detail::lower;
using detail::Params;
using detail::refuse;

namespace {

bool validToken(const std::string& token) {
  size_t colon = token.find(':');
  if (colon == std::string::npos || colon == 0 || token.size() > 80) return false;
  return std::all_of(token.begin(), token.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return c >= '0' && c <= '9'; });
}

using Method = Answer (BotApi::Impl::*)(const Params&);

const std::map<std::string, Method>& methods() {
  static const std::map<std::string, Method> table{
      {"answercallbackquery", &BotApi::Impl::answerCallbackQuery},
      {"answerinlinequery", &BotApi::Impl::answerInlineQuery},
      {"deletemessage", &BotApi::Impl::deleteMessage},
      {"deletewebhook", &BotApi::Impl::deleteWebhook},
      {"getfile", &BotApi::Impl::getFile},
      {"getme", &BotApi::Impl::getMe},
      {"getmycommands", &BotApi::Impl::getMyCommands},
      {"getupdates", &BotApi::Impl::getUpdates},
      {"getwebhookinfo", &BotApi::Impl::getWebhookInfo},
      {"sendmessage", &BotApi::Impl::sendMessage},
      {"sendphoto", &BotApi::Impl::sendPhoto},
      {"setmycommands", &BotApi::Impl::setMyCommands},
      {"setwebhook", &BotApi::Impl::setWebhook},
  };
  return table;
}

void respond(httplib::Response& res, const Answer& a, bool close) {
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
  res.set_content_provider(body->size(), a.contentType, [body](size_t offset, size_t length, httplib::DataSink& sink) {
    sink.write(body->data() + offset, length);
    return false;
  });
}

// The body as it came: whole, or as the parts of a multipart one.
void readBody(const httplib::Request& req, const httplib::ContentReader* reader, std::string& body,
              std::vector<detail::Part>& parts) {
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
}

}  // namespace

std::optional<Answer> BotApi::Impl::answerFor(Request& rec, const std::string& type,
                                              const std::vector<detail::Part>& parts) {
  std::optional<Answer> paramRefusal = detail::readParams(rec, type, parts);
  const std::string& path = rec.path;
  if (path.rfind("/file/bot", 0) == 0) return fileDownload(path);
  if (path.rfind("/bot", 0) != 0) return refuse(404, "Not Found");
  size_t slash = path.find('/', 4);
  if (slash == std::string::npos || slash == 4) return refuse(404, "Not Found");
  std::string token = path.substr(4, slash - 4);
  std::string method = path.substr(slash + 1);
  if (method.empty() || method.find('/') != std::string::npos) return refuse(404, "Not Found");
  rec.method = method;
  if (takeDrop(method)) return std::nullopt;   // as a front that closed the connection would do
  if (auto a = takeCanned(method)) return *a;  // as a proxy in front of the service would answer
  if (!validToken(token)) return refuse(401, "Unauthorized: invalid token specified");
  if (token != opt.token) return refuse(401, "Unauthorized");
  if (paramRefusal) return *paramRefusal;
  return callMethod(method, rec.params);
}

// Every method is checked against the schema; one without behaviour of its own gets a result of its type.
Answer BotApi::Impl::callMethod(const std::string& method, const Params& p) {
  auto it = methods().find(lower(method));
  const detail::Schema& schema = detail::Schema::builtIn();
  if (it == methods().end() && !schema.knows(method)) return refuse(404, "Not Found: method not found");
  if (auto refusal = schema.check(method, p)) return *refusal;
  if (it == methods().end()) return detail::ok(schema.sampleResult(method));
  return (this->*(it->second))(p);
}

void BotApi::Impl::handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
  const auto arrived = std::chrono::steady_clock::now();
  std::string body;
  std::vector<detail::Part> parts;
  readBody(req, reader, body, parts);

  if (opt.control && req.path.rfind("/control/", 0) == 0) {
    auto [status, answer] = control::handle(owner, req.method, req.path.substr(9), req.params, body);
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
  std::optional<Answer> a = answerFor(rec, detail::mediaType(req.get_header_value("Content-Type")), parts);

  bool close = false;
  std::optional<size_t> rate;
  {
    std::unique_lock lock(mu);
    const std::string method = lower(rec.method);
    rate = rateFor(method);
    recordArrival(method);
    if (!a) {
      holdAnswer(lock, method);  // the cut waits like an answer, so that a test can say when it comes
      recordDropped(std::move(rec));
    } else {
      holdAnswer(lock, method);
      record(std::move(rec), *a);
      close = closeAfterAnswer();
    }
  }
  if (a && rate)
    trickle(res, *a, *rate);
  else if (a)
    respond(res, *a, close);
  else
    detail::dropConnection();
}

}  // namespace emulator
