#include "record.h"

#include <algorithm>
#include <string>

namespace TelegramAPI::botapi::detail {

namespace {

bool byLengthThenName(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

const Field* fieldNamed(const Record& r, std::string_view key) {
  const uint16_t* end = r.byName + r.count;
  const uint16_t* it = std::lower_bound(r.byName, end, key, [&r](uint16_t i, std::string_view k) {
    return byLengthThenName(r.fields[i].name, k);
  });
  return it != end && r.fields[*it].name == key ? &r.fields[*it] : nullptr;
}

}  // namespace

void readRecord(const json& j, void* v, const Record& r) {
  if (!j.is_object())
    throw json::type_error::create(302, std::string(r.name) + " must be an object, but is " + j.type_name(), &j);
  int required = 0;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const Field* f = fieldNamed(r, it.key());
    if (!f) continue;
    f->type->read(*it, static_cast<char*>(v) + f->offset);
    required += f->required;
  }
  if (required != r.required)
    throw json::out_of_range::create(403, std::string(r.name) + " lacks a required field", &j);
}

void writeRecord(Writer& w, const void* v, const Record& r) {
  w.beginObject();
  for (const Field* f = r.fields; f != r.fields + r.count; ++f)
    f->type->write(w, f->name, static_cast<const char*>(v) + f->offset);
  w.endObject();
}

void toJson(json& j, const void* v, const Record& r) {
  Writer w;
  writeRecord(w, v, r);
  j = parse(w.text());
}

std::string_view tag(const json& j, const char* field) {
  if (!j.is_object()) return {};
  auto it = j.find(field);
  if (it == j.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

bool hasAll(const json& j, std::initializer_list<const char*> fields) {
  return std::all_of(fields.begin(), fields.end(), [&j](const char* f) { return j.contains(f); });
}

}  // namespace TelegramAPI::botapi::detail
