/*
 * Builds JSON sample values by walking the schema file, which is parsed on first use and then
 * shared. sample() starts a recursion that follows a type name down through arrays, unions and
 * records to plain values.
 */
#include "samples.h"

#include <fstream>
#include <sstream>

namespace botapitest {

namespace {

constexpr std::string_view kArrayOf = "Array of ";

json valueOf(const std::string& type, const std::string& name, int fullDepth, int depth) {
  if (type == "Integer") return 1;
  if (type == "Float") return 1.5;
  if (type == "Boolean") return true;
  if (type == "String" || type == "InputFile") return name;
  if (type.rfind(kArrayOf, 0) == 0)
    return json::array({valueOf(type.substr(kArrayOf.size()), name, fullDepth, depth + 1)});
  const json& typeEntry = schema()["types"].at(type);
  if (typeEntry.contains("subtypes")) return valueOf(typeEntry["subtypes"][0].get<std::string>(), name, fullDepth, depth + 1);
  json object = json::object();
  for (const json& f : typeEntry["fields"]) {
    // With fullDepth 2, a record at depth 0 or 1 gets all its fields, one at depth 2 only the
    // required ones. An array or a union uses up a level too. Dropping optional fields ends the
    // recursion where a type optionally contains itself.
    if (!f["required"].get<bool>() && depth >= fullDepth) continue;
    const std::string key = f["name"];
    if (f.contains("const"))
      object[key] = f["const"];
    else
      object[key] = valueOf(f["types"][0].get<std::string>(), key, fullDepth, depth + 1);
  }
  if (type == "InaccessibleMessage") object["date"] = 0;
  return object;
}

}  // namespace

const json& schema() {
  static const json doc = [] {
    std::ifstream in(BOTAPI_SCHEMA);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
  }();
  return doc;
}

json sample(const std::string& type, int fullDepth, const std::string& member) {
  return valueOf(member.empty() ? type : member, "value", fullDepth, 0);
}

json requiredNames(const json& fields) {
  json names = json::array();
  for (const json& f : fields)
    if (f["required"].get<bool>()) names.push_back(f["name"]);
  return names;
}

}  // namespace botapitest
