// Requests checked against the Bot API schema, and results made from it.
#include "schema.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace emulator::detail {

namespace {

// Deeper values are refused before the check's own recursion could exhaust the stack.
constexpr int kMaxDepth = 64;

constexpr std::string_view kArrayOf = "Array of ";

bool isArray(const std::string& type) { return type.rfind(kArrayOf, 0) == 0; }

// The JSON kind a type's values have, as the service names it in a refusal.
std::string kindOf(const std::string& type) {
  if (type == "Integer" || type == "Float") return "Number";
  if (type == "String" || type == "InputFile") return "String";
  if (type == "Boolean") return "Boolean";
  return isArray(type) ? "Array" : "Object";
}

bool isScalar(const std::string& type) {
  return type == "Integer" || type == "Float" || type == "String" || type == "Boolean" || type == "InputFile";
}

// An upload stands elsewhere in a multipart body, named by "attach://<name>". The schema types most
// such fields String (an InputMedia's `media`), so every string is taken as one that names an upload.
std::optional<Schema::Refusal> attachedFile(const std::string& value, const Params& params) {
  if (value.rfind("attach://", 0) != 0 || find(params, value.substr(9))) return std::nullopt;
  return "file \"" + value.substr(9) + "\" must be uploaded in the request";
}

bool isIntegerText(const std::string& s) { return toInt(s).has_value(); }

bool isFloatText(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}

// A scalar inside a JSON value. The service takes a number for a string and a number's text for a number.
bool scalarFits(const std::string& type, const json& v) {
  if (type == "Integer") return v.is_number_integer() || (v.is_string() && isIntegerText(v.get<std::string>()));
  if (type == "Float") return v.is_number() || (v.is_string() && isFloatText(v.get<std::string>()));
  if (type == "Boolean") return v.is_boolean();
  if (type == "InputFile") return v.is_string();
  return v.is_string() || v.is_number();  // String
}

// Parameters that the emulator's own methods check themselves, in the words the service uses for that
// method ("chat not found", "message text is empty", ...). An inline query's results are among them: the
// service still takes an article in its older form, with the message text in the result itself.
const std::map<std::string, std::set<std::string>>& ownChecks() {
  static const std::map<std::string, std::set<std::string>> table{
      {"answercallbackquery", {"text"}},
      {"answerinlinequery", {"inline_query_id", "results", "switch_pm_parameter", "switch_pm_text"}},
      {"deletemessage", {"chat_id", "message_id"}},
      {"getupdates", {"allowed_updates"}},
      {"sendmessage", {"chat_id", "reply_markup", "text"}},
      {"sendphoto", {"caption", "chat_id", "photo"}},
      {"setmycommands", {"commands"}},
      {"setwebhook", {"allowed_updates", "max_connections", "url"}},
  };
  return table;
}

}  // namespace

Schema::Schema(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the Bot API schema " + path);
  std::stringstream text;
  text << in.rdbuf();
  doc_ = json::parse(text.str());
  for (const auto& [name, method] : doc_.at("methods").items()) lowerNames_.emplace(lower(name), name);
}

const Schema& Schema::builtIn() {
  static const Schema schema(EMULATOR_BOTAPI_SCHEMA);
  return schema;
}

bool Schema::knows(const std::string& method) const { return lowerNames_.count(lower(method)) > 0; }

std::optional<Answer> Schema::check(const std::string& method, const Params& params) const {
  auto name = lowerNames_.find(lower(method));
  if (name == lowerNames_.end()) return std::nullopt;
  auto own = ownChecks().find(name->first);
  for (const json& field : doc_["methods"][name->second]["fields"]) {
    const std::string& key = field["name"].get_ref<const std::string&>();
    if (own != ownChecks().end() && own->second.count(key)) continue;
    const std::string* value = find(params, key);
    if (!value) {
      if (field["required"].get<bool>()) return badRequest("parameter \"" + key + "\" is required");
      continue;
    }
    if (auto refusal = checkParam(field, *value, params)) return badRequest(refusal->text);
  }
  return std::nullopt;
}

// A parameter is text: a scalar as written, anything else as its JSON text.
std::optional<Schema::Refusal> Schema::checkParam(const json& field, const std::string& value,
                                                  const Params& params) const {
  const std::string& key = field["name"].get_ref<const std::string&>();
  if (auto missing = attachedFile(value, params)) return missing;
  std::optional<Refusal> first;
  for (const json& t : field["types"]) {
    const std::string& type = t.get_ref<const std::string&>();
    std::optional<Refusal> refusal;
    if (type == "Integer" || type == "Float") {
      if (!(type == "Integer" ? isIntegerText(value) : isFloatText(value)))
        refusal = "Field \"" + key + "\" must be of type Number";
    } else if (!isScalar(type)) {  // a String takes any text, a Boolean is true for "true", "yes" or "1"
      json parsed = json::parse(value, nullptr, false);
      if (parsed.is_discarded())
        refusal = "can't parse " + key + " JSON object";
      else
        refusal = checkType(type, parsed, key, 0, params);
    }
    if (!refusal) return std::nullopt;
    if (!first || (first->wrongMember && !refusal->wrongMember)) first = refusal;
  }
  return first;
}

std::optional<Schema::Refusal> Schema::checkValue(const json& types, const json& value, const std::string& name,
                                                  int depth, const Params& params) const {
  if (value.is_string())
    if (auto missing = attachedFile(value.get<std::string>(), params)) return missing;
  std::optional<Refusal> first;
  for (const json& t : types) {
    auto refusal = checkType(t.get_ref<const std::string&>(), value, name, depth, params);
    if (!refusal) return std::nullopt;
    if (!first || (first->wrongMember && !refusal->wrongMember)) first = refusal;
  }
  return first;
}

std::optional<Schema::Refusal> Schema::checkType(const std::string& type, const json& value, const std::string& name,
                                                 int depth, const Params& params) const {
  if (depth > kMaxDepth) return "too deeply nested " + name;
  std::string mustBe = "Field \"" + name + "\" must be of type " + kindOf(type);
  if (isScalar(type)) return scalarFits(type, value) ? std::nullopt : std::optional<Refusal>(mustBe);
  if (isArray(type)) {
    if (!value.is_array()) return mustBe;
    std::string element = type.substr(kArrayOf.size());
    for (const json& v : value)
      if (auto refusal = checkType(element, v, name, depth + 1, params)) return refusal;
    return std::nullopt;
  }
  const json& typeEntry = doc_["types"].at(type);
  if (typeEntry.contains("subtypes")) return checkUnion(type, value, name, depth, params);
  if (!value.is_object()) return mustBe;
  return checkObject(type, value, depth, params);
}

std::optional<Schema::Refusal> Schema::checkObject(const std::string& type, const json& value, int depth,
                                                   const Params& params) const {
  for (const json& field : doc_["types"][type]["fields"]) {
    const std::string& key = field["name"].get_ref<const std::string&>();
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) {
      if (field["required"].get<bool>()) return "Can't find field \"" + key + "\"";
      continue;
    }
    if (field.contains("const") && *it != field["const"])
      return Refusal("Field \"" + key + "\" must be \"" + field["const"].get<std::string>() + "\" in " + type, true);
    if (auto refusal = checkValue(field["types"], *it, key, depth + 1, params)) return refusal;
  }
  return std::nullopt;
}

// A union's member is named by the value of its discriminating field where its members have one, and
// otherwise known by its fields; members may share a value (cached and uncached inline results).
std::optional<Schema::Refusal> Schema::checkUnion(const std::string& type, const json& value, const std::string& name,
                                                  int depth, const Params& params) const {
  std::string discriminator;
  std::vector<std::string> candidates;
  for (const json& member : doc_["types"][type]["subtypes"]) {
    const std::string& m = member.get_ref<const std::string&>();
    if (!isScalar(m) && !isArray(m)) {
      for (const json& field : doc_["types"][m]["fields"])
        if (field.contains("const")) discriminator = field["name"].get<std::string>();
    }
    candidates.push_back(m);
  }
  if (!discriminator.empty() && value.is_object()) {
    auto it = value.find(discriminator);
    if (it == value.end() || !it->is_string()) return "Can't find field \"" + discriminator + "\"";
    std::vector<std::string> named;
    for (const std::string& m : candidates) {
      for (const json& field : doc_["types"][m]["fields"])
        if (field["name"] == discriminator && field.value("const", json()) == *it) named.push_back(m);
    }
    if (named.empty()) return "unsupported " + discriminator + " \"" + it->get<std::string>() + "\" of " + type;
    candidates = std::move(named);
  } else if (!discriminator.empty()) {
    // Only the members without the field (a rich text's plain string or list) take other values.
    std::erase_if(candidates, [](const std::string& m) { return !isScalar(m) && !isArray(m); });
    if (candidates.empty()) return "Field \"" + name + "\" must be of type Object";
  }
  std::optional<Refusal> first;
  for (const std::string& m : candidates) {
    auto refusal = checkType(m, value, name, depth + 1, params);
    if (!refusal) return std::nullopt;
    if (!first || (first->wrongMember && !refusal->wrongMember)) first = refusal;
  }
  return first;
}

json Schema::sampleResult(const std::string& method) const {
  const json& methodEntry = doc_["methods"][lowerNames_.at(lower(method))];
  return sample(methodEntry["returns"][0].get<std::string>(), "result", 0);
}

// Required fields only; a string is its field's name, so that a reader can tell them apart.
json Schema::sample(const std::string& type, const std::string& name, int depth) const {
  if (type == "Integer") return 1;
  if (type == "Float") return 1.5;
  if (type == "Boolean") return true;
  if (type == "String" || type == "InputFile") return name;
  if (isArray(type)) {
    json one = json::array();
    if (depth < kMaxDepth) one.push_back(sample(type.substr(kArrayOf.size()), name, depth + 1));
    return one;
  }
  const json& typeEntry = doc_["types"].at(type);
  if (typeEntry.contains("subtypes")) return sample(typeEntry["subtypes"][0].get<std::string>(), name, depth + 1);
  json object = json::object();
  for (const json& field : typeEntry["fields"]) {
    if (!field["required"].get<bool>()) continue;
    const std::string& key = field["name"].get_ref<const std::string&>();
    object[key] =
        field.contains("const") ? field["const"] : sample(field["types"][0].get<std::string>(), key, depth + 1);
  }
  return object;
}

}  // namespace emulator::detail
