// What the generated Bot API layer (types.h, methods.h) is made of: the optional record held apart
// (Box), the union member a newer Bot API may send, files to send, and the JSON readers and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "../json.h"

namespace TelegramAPI::botapi {

using json = nlohmann::json;

// How a value of a generated type or method is read and written, and a type held in a Box copied and
// destroyed: specialised for each in types.h and methods.h, defined in the generated units. Through it
// the generic readers and writers below reach a type's own without overload resolution among the
// hundreds of from_json and write, which would ask of each value whether it converts to every union
// (a variant's converting constructor). And a Box copies and destroys its value there, so that a
// unit that copies a Message does not make the copy of each of the hundred types it may hold.
template <typename T>
struct Io;

// A record held apart, absent or present as a std::optional is: a type's optional field of an object
// type (in place, a Message's hundred would make it 31 KB and an Update of one message of each kind
// 260 KB) or a field of a type that contains itself (a message that replies to a message). It reads
// through to its value (msg.from->id), a copy copies the value, and a moved-from box is empty.
template <typename T>
class Box {
 public:
  Box() = default;
  Box(std::nullopt_t) {}
  // Present, made by default: a required field of a type that contains itself.
  explicit Box(std::in_place_t) : p_(new T()) {}
  // From anything a T is made of (a union from one of its members), as an optional is set. Not a Box:
  // that is the copy or the move, asked of while T may be incomplete.
  template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Box> && !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> && std::is_constructible_v<T, U &&>)
  Box(U&& value) : p_(new T(std::forward<U>(value))) {}
  Box(const Box& other) : p_(other.p_ ? Io<T>::copy(*other.p_) : nullptr) {}
  Box(Box&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Box& operator=(const Box& other) {
    if (this != &other) {
      T* copy = other.p_ ? Io<T>::copy(*other.p_) : nullptr;
      reset();
      p_ = copy;
    }
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    std::swap(p_, other.p_);
    other.reset();
    return *this;
  }
  Box& operator=(std::nullopt_t) {
    reset();
    return *this;
  }
  template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Box> && !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
             std::is_constructible_v<T, U &&>)
  Box& operator=(U&& value) {
    emplace(std::forward<U>(value));
    return *this;
  }
  ~Box() { reset(); }

  template <typename... Args>
  T& emplace(Args&&... args) {
    T* made = new T(std::forward<Args>(args)...);
    reset();
    p_ = made;
    return *p_;
  }
  void reset() {
    if (p_) Io<T>::destroy(std::exchange(p_, nullptr));  // most are empty: no call for those
  }
  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  T& value() { return p_ ? *p_ : throw std::bad_optional_access(); }
  const T& value() const { return p_ ? *p_ : throw std::bad_optional_access(); }

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_; }
  const T* operator->() const { return p_; }

 private:
  // Not a unique_ptr: a box of each of some 130 types, and the header instantiates each.
  T* p_ = nullptr;
};

// A union member this version of the schema does not know (a later Bot API's), kept as it came; it is
// written back as it came too.
// Made from JSON only as Unknown(std::in_place, j), or by a union's reader (never of null): a union is
// made from its members, never from whatever JSON could hold (asking that of every member type would
// also cost the build most of its time).
struct Unknown {
  Unknown() = default;
  Unknown(std::in_place_t, json j) : raw(std::move(j)) {}
  json raw;
};

// A list of types (every type, every method); never made, only named.
template <typename... Ts>
struct TypeList {};

// A chat's id or "@username" of a channel.
using IntOrString = std::variant<int64_t, std::string>;

// A file to send: a file_id or an HTTP address for the service to fetch, bytes in memory, or a path
// opened when the call is made.
struct InputFile {
  struct Bytes {
    std::string filename;
    std::string content;
  };
  struct Path {
    std::string path;
  };

  // Named for what it is at the call: no string becomes one by itself, or a local path would be sent
  // as a file_id.
  InputFile() = default;
  static InputFile id(std::string fileId);
  static InputFile url(std::string address);
  static InputFile bytes(std::string filename, std::string content);
  static InputFile path(std::string path);
  bool isUpload() const { return source.index() != 0; }

  std::variant<std::string, Bytes, Path> source;
};

// A file the written body names "attach://<name>": such a call goes as multipart/form-data with the file
// as its part <name>. `file` is the written value's own, valid while that value lives.
struct Upload {
  std::string name;
  const InputFile* file;
};

// JSON text written straight from the values, without a tree in between.
class Writer {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray() { out_ += ']'; }
  // A schema's field name: nothing in it to escape. It lives while its value is written.
  void key(std::string_view name);
  void value(int64_t v);
  void value(double v);
  void value(bool v);
  void value(std::string_view v);
  void raw(const json& v);
  // Names an upload for the body and keeps it for the request's parts.
  std::string attach(const InputFile& file);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  const std::vector<Upload>& uploads() const { return uploads_; }
  // The first field whose text is not UTF-8, by its keys from the top ("reply_markup.inline_keyboard.text"),
  // or empty: such a body is no JSON, and is not sent.
  const std::string& notUtf8() const { return notUtf8_; }

 private:
  void separate();
  std::string out_;
  std::vector<Upload> uploads_;
  std::vector<std::string_view> keys_;  // the key of each object open, empty before its first
  std::string notUtf8_;
};

// ---- writing a value
void write(Writer& w, const InputFile& v);

namespace detail {

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsVariant : std::false_type {};
template <typename... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

template <typename T>
void put(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double> || std::is_same_v<T, bool>)
    w.value(v);
  else if constexpr (std::is_same_v<T, std::string>)
    w.value(std::string_view(v));
  else if constexpr (std::is_same_v<T, Unknown>)
    w.raw(v.raw);
  else if constexpr (std::is_same_v<T, InputFile>)
    write(w, v);
  else if constexpr (IsVector<T>::value) {
    w.beginArray();
    for (const auto& element : v) put(w, element);
    w.endArray();
  } else if constexpr (IsVariant<T>::value)
    std::visit([&w](const auto& member) { put(w, member); }, v);
  else
    Io<T>::write(w, v);
}

}  // namespace detail

inline void write(Writer& w, int64_t v) { w.value(v); }
inline void write(Writer& w, double v) { w.value(v); }
inline void write(Writer& w, bool v) { w.value(v); }
inline void write(Writer& w, const std::string& v) { w.value(std::string_view(v)); }
inline void write(Writer& w, const Unknown& v) { w.raw(v.raw); }

template <typename T>
void write(Writer& w, const std::vector<T>& v) {
  detail::put(w, v);
}

template <typename... Ts>
void write(Writer& w, const std::variant<Ts...>& v) {
  detail::put(w, v);
}

template <typename T>
void field(Writer& w, std::string_view name, const T& v) {
  w.key(name);
  detail::put(w, v);
}

template <typename T>
void field(Writer& w, std::string_view name, const std::optional<T>& v) {
  if (v) field(w, name, *v);
}

template <typename T>
void field(Writer& w, std::string_view name, const Box<T>& v) {
  if (v) field(w, name, *v);
}

namespace detail {
json parse(const std::string& text);
}

// The JSON tree of a value, read back from its text: the tree and a request's body never disagree.
template <typename T>
json tree(const T& v) {
  Writer w;
  detail::put(w, v);
  return detail::parse(w.text());
}

// ---- reading a value. A field or union member the schema does not know is passed over or kept as
// Unknown; a known field of the wrong JSON type is the JSON library's type error, a missing required one
// its out-of-range error.
inline void read(const json& j, int64_t& v) { v = getNumber<int64_t>(j); }
inline void read(const json& j, double& v) { v = getNumber<double>(j); }
inline void read(const json& j, bool& v) { j.get_to(v); }
inline void read(const json& j, std::string& v) { j.get_to(v); }
inline void read(const json& j, Unknown& v) { v.raw = j; }
void read(const json& j, InputFile& v);

// Declared before any is defined: each finds the others for the values it holds (an optional id).
template <typename T>
void read(const json& j, T& v);
template <typename T>
void read(const json& j, std::vector<T>& v);
template <typename T>
void read(const json& j, std::optional<T>& v);
template <typename T>
void read(const json& j, Box<T>& v);
template <typename... Ts>
void read(const json& j, std::variant<Ts...>& v);

// The generated types.
template <typename T>
void read(const json& j, T& v) {
  Io<T>::read(j, v);
}

template <typename T>
void read(const json& j, std::vector<T>& v) {
  if (!j.is_array())
    throw json::type_error::create(302, std::string("type must be array, but is ") + j.type_name(), &j);
  v.clear();
  v.reserve(j.size());
  for (const json& element : j) read(element, v.emplace_back());
}

template <typename T>
void read(const json& j, std::optional<T>& v) {
  if (j.is_null()) {
    v.reset();
    return;
  }
  read(j, v.emplace());
}

template <typename T>
void read(const json& j, Box<T>& v) {
  if (j.is_null()) {
    v.reset();
    return;
  }
  read(j, v.emplace());
}

namespace detail {

// Whether a JSON value is of the kind T is read from.
template <typename T>
bool takes(const json& j) {
  if constexpr (std::is_same_v<T, bool>)
    return j.is_boolean();
  else if constexpr (std::is_same_v<T, int64_t>)
    return j.is_number_integer();
  else if constexpr (std::is_same_v<T, double>)
    return j.is_number();
  else if constexpr (std::is_same_v<T, std::string>)
    return j.is_string();
  else if constexpr (IsVector<T>::value)
    return j.is_array();
  else
    return j.is_object();
}

}  // namespace detail

// A value that is one of several kinds (a result that is a message or true, an id or a name): the first
// alternative of the value's JSON kind.
template <typename... Ts>
void read(const json& j, std::variant<Ts...>& v) {
  bool found = ((detail::takes<Ts>(j) && (read(j, v.template emplace<Ts>()), true)) || ...);
  if (!found) throw json::type_error::create(302, std::string("no alternative takes a ") + j.type_name(), &j);
}

}  // namespace TelegramAPI::botapi
