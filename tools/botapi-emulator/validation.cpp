// What the service refuses as a whole (bodies, parameter sizes, UTF-8) and what it refuses in an inline
// query result.
#include "validation.h"

#include <algorithm>

namespace emulator::detail {

namespace {

constexpr size_t kMaxParamBytes = 1 << 20;

// One JSON object; a key that stands twice keeps its first value, as in a form.
std::optional<json> parseObject(const std::string& text) {
  std::set<std::string> keys;
  json::parser_callback_t firstWins = [&keys](int depth, json::parse_event_t event, json& parsed) {
    return !(depth == 1 && event == json::parse_event_t::key && !keys.insert(parsed.get<std::string>()).second);
  };
  json doc = json::parse(text, firstWins, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

// nullopt when the message text is acceptable, else the refusal.
std::optional<Answer> checkText(const json& holder) {
  if (!holder.contains("message_text")) return badRequest("Can't find field \"message_text\"");
  const json& text = holder["message_text"];
  if (!text.is_string()) return badRequest("Field \"message_text\" must be of type String");
  const std::string& s = text.get_ref<const std::string&>();
  if (isBlank(s)) return badRequest("message text is empty");
  if (utf16Length(s) > kMaxTextUnits) return badRequest("MESSAGE_TOO_LONG");
  return std::nullopt;
}

}  // namespace

std::optional<Answer> readParams(Request& rec, const std::string& type, const std::vector<Part>& parts) {
  std::set<std::string> binary;  // file parts are bytes, not strings
  if (type == "application/x-www-form-urlencoded") {
    parseFormInto(rec.body, rec.form);
  } else if (type == "application/json") {
    // The JSON parser refuses bytes that are not UTF-8 as a syntax error; the service names them as it does
    // in a form.
    if (!validUtf8(rec.body)) return badRequest("strings must be encoded in UTF-8");
    auto doc = parseObject(rec.body);
    if (!doc) return badRequest("can't parse JSON object");
    // A typed value stands as its JSON text, as it would in a form: the methods read both alike.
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
      if (!validUtf8(key) || (!isFile && !validUtf8(value))) return badRequest("strings must be encoded in UTF-8");
    }
  }
  return std::nullopt;
}

std::optional<Answer> checkResult(const json& r, std::set<std::string>& ids) {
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
    if (isBlank(r["title"].get<std::string>())) return badRequest("RESULT_TITLE_EMPTY");
    if (!content) return checkText(r);
  }
  if (type == "photo" && !r.contains("photo_url") && !r.contains("photo_file_id"))
    return badRequest("Can't find field \"photo_url\"");
  if (content) {
    // Location, venue, contact and invoice contents carry no text.
    bool textless = content->contains("latitude") || content->contains("phone_number") || content->contains("payload");
    if (!textless) return checkText(*content);
  } else if (r.contains("message_text")) {
    return checkText(r);
  }
  return std::nullopt;
}

}  // namespace emulator::detail
