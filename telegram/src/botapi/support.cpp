#include "telegram/botapi/support.h"

#include <charconv>
#include <cmath>

#include "jsonstring.h"
#include "utf8.h"

namespace TelegramAPI::botapi {

InputFile InputFile::id(std::string fileId) {
  InputFile f;
  f.source = std::move(fileId);
  return f;
}

// The service fetches an address as it finds a file_id: both go as the same string.
InputFile InputFile::url(std::string address) { return id(std::move(address)); }

InputFile InputFile::bytes(std::string filename, std::string content) {
  InputFile f;
  f.source = Bytes{std::move(filename), std::move(content)};
  return f;
}

InputFile InputFile::path(std::string path) {
  InputFile f;
  f.source = Path{std::move(path)};
  return f;
}

// A comma goes between members and elements: before anything that does not open a value or follow a key.
void Writer::separate() {
  if (!out_.empty() && out_.back() != '{' && out_.back() != '[' && out_.back() != ':') out_ += ',';
}

void Writer::beginObject() {
  separate();
  out_ += '{';
  keys_.emplace_back();
}

void Writer::endObject() {
  out_ += '}';
  if (!keys_.empty()) keys_.pop_back();
}

void Writer::beginArray() {
  separate();
  out_ += '[';
}

void Writer::key(std::string_view name) {
  separate();
  out_ += '"';
  out_ += name;
  out_ += "\":";
  if (!keys_.empty()) keys_.back() = name;
}

void Writer::value(int64_t v) {
  separate();
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out_.append(buf, end);
}

// The shortest text that reads back as the same double; JSON has no infinities or NaN.
void Writer::value(double v) {
  separate();
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out_.append(buf, end);
}

void Writer::value(bool v) {
  separate();
  out_ += v ? "true" : "false";
}

void Writer::value(std::string_view v) {
  separate();
  utf8::appendJsonString(out_, v);
  if (notUtf8_.empty() && utf8::firstInvalid(v) != std::string_view::npos) {
    for (std::string_view name : keys_) {
      if (name.empty()) continue;
      if (!notUtf8_.empty()) notUtf8_ += '.';
      notUtf8_ += name;
    }
    if (notUtf8_.empty()) notUtf8_ = "(the value)";
  }
}

void Writer::raw(const json& v) {
  separate();
  out_ += v.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string Writer::attach(const InputFile& file) {
  std::string name = "file" + std::to_string(uploads_.size());
  uploads_.push_back({name, &file});
  return name;
}

void write(Writer& w, const InputFile& v) {
  if (const auto* idOrUrl = std::get_if<std::string>(&v.source))
    w.value(std::string_view(*idOrUrl));
  else
    w.value(std::string_view("attach://" + w.attach(v)));
}

void read(const json& j, InputFile& v) { v.source = j.get<std::string>(); }

namespace detail {

json parse(const std::string& text) { return json::parse(text); }

}  // namespace detail

}  // namespace TelegramAPI::botapi
