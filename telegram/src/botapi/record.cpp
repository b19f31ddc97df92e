#include "record.h"

#include <algorithm>
#include <string>
#include <vector>

namespace TelegramAPI::botapi::detail {

namespace {

const Field* fieldNamed(const Record& r, std::string_view key) {
  if (r.count == 0) return nullptr;
  // Linear probing: the mask wraps the index round, and a free slot ends the search. Without free
  // slots an unknown key would loop forever.
  for (uint32_t i = hashOf(key) & r.mask;; i = (i + 1) & r.mask) {
    const uint16_t slot = r.slots[i];
    if (slot == 0) return nullptr;
    if (r.fields[slot - 1].name == key) return &r.fields[slot - 1];
  }
}

// The keys of the field a read failed on, innermost first: each record it failed inside adds its own.
// A read from the top starts them anew, so they hold the last failed read's only.
thread_local std::vector<std::string_view> unreadKeys;
thread_local int readDepth = 0;

struct Nested {
  Nested() {
    if (readDepth++ == 0) unreadKeys.clear();
  }
  ~Nested() { --readDepth; }
};

}  // namespace

std::string unreadField() {
  std::string path;
  for (auto key = unreadKeys.rbegin(); key != unreadKeys.rend(); ++key) {
    if (!path.empty()) path += '.';
    path += *key;
  }
  return path;
}

uint32_t hashOf(std::string_view name) {
  uint32_t h = 2166136261u;
  // Unsigned, so that bytes above 127 hash alike whether or not the platform's char is signed.
  for (unsigned char c : name) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

void readRecord(const json& j, void* v, const Record& r) {
  const Nested nested;
  if (!j.is_object())
    throw json::type_error::create(302, std::string(r.name) + " must be an object, but is " + j.type_name(), &j);
  int required = 0;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const Field* f = fieldNamed(r, it.key());
    if (!f) continue;
    // A Box or a union would take null as empty or as a later member: a required field has a value.
    if (f->required && it->is_null()) {
      unreadKeys.push_back(f->name);
      throw json::type_error::create(302, std::string(r.name) + "." + std::string(f->name) + " must not be null", &*it);
    }
    try {
      f->type->read(*it, static_cast<char*>(v) + f->offset);
    } catch (const json::exception&) {
      unreadKeys.push_back(f->name);
      throw;
    }
    required += f->required;
  }
  if (required != r.required) {
    for (const Field* f = r.fields; f != r.fields + r.count; ++f)
      if (f->required && !j.contains(f->name)) {
        unreadKeys.push_back(f->name);
        break;
      }
    throw json::out_of_range::create(403, std::string(r.name) + " lacks a required field", &j);
  }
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
  // The view points into the string inside j, so it must not outlive or survive a change to that
  // value.
  return it->get_ref<const std::string&>();
}

void keepUnknown(const json& j, const char* name, Unknown& v) {
  if (j.is_null()) throw json::type_error::create(302, std::string(name) + " must not be null", &j);
  v.raw = j;
}

bool hasAll(const json& j, std::initializer_list<const char*> fields) {
  return std::all_of(fields.begin(), fields.end(), [&j](const char* f) { return j.contains(f); });
}

}  // namespace TelegramAPI::botapi::detail
