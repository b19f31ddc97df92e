// How the generated units read and write a record: a constant table of its fields, walked by one reader
// and one writer, so that the code made for a field is its table entry and the code made for each C++
// type a field can have is one reader and one writer of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "telegram/botapi/support.h"

namespace TelegramAPI::botapi::detail {

// How a field of one C++ type is read and written.
struct FieldType {
  void (*read)(const json& j, void* field);
  // Writes the key and the value, or nothing when an optional field is absent.
  void (*write)(Writer& w, std::string_view name, const void* field);
};

template <typename T>
void readField(const json& j, void* f) {
  read(j, *static_cast<T*>(f));
}

template <typename T>
void writeField(Writer& w, std::string_view name, const void* f) {
  field(w, name, *static_cast<const T*>(f));
}

template <typename T>
inline constexpr FieldType kReadWritten{&readField<T>, &writeField<T>};
// A method's field: only ever written.
template <typename T>
inline constexpr FieldType kWritten{nullptr, &writeField<T>};

struct Field {
  std::string_view name;
  size_t offset;  // within its record
  const FieldType* type;
  bool required;
};

struct Record {
  const char* name;
  const Field* fields;  // in the schema's order, which a body keeps
  size_t count;
  // A hash table of the names: slot hashOf(name) & mask, or the next free one after it, holds the
  // field's index + 1; 0 is a free slot, and at least half are free. A key costs a hash and mostly one
  // compare.
  const uint16_t* slots;
  uint32_t mask;
  int required;
};

// FNV-1a, which the generator computes the same way.
uint32_t hashOf(std::string_view name);

// A JSON object read into the record at `v`, in one pass over its members: a member the table does not
// name is passed over, a known one of the wrong type (null in a required one) is the JSON library's
// type_error, and a missing required one its out_of_range.
void readRecord(const json& j, void* v, const Record& r);
// The field that the last failed read of a record could not read, by its keys from the top
// ("message.from.id"); empty when it failed on the record itself (not an object).
std::string unreadField();
void writeRecord(Writer& w, const void* v, const Record& r);
// The JSON tree of the record at `v`, read back from its text as tree() does.
void toJson(json& j, const void* v, const Record& r);

// A union's value that none of its members takes, kept as a member of a later Bot API; null is none.
void keepUnknown(const json& j, const char* name, Unknown& v);

// The value of a union's telling field, "" when it is missing or no string.
std::string_view tag(const json& j, const char* field);
bool hasAll(const json& j, std::initializer_list<const char*> fields);

}  // namespace TelegramAPI::botapi::detail
