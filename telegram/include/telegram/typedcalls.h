// The generated layer's calls and update handlers on the Manager: every Bot API method as a value
// (botapi/methods.h), its result read into its type (botapi/types.h).
#pragma once

#include <functional>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "botapi/methods.h"
#include "manager.h"

namespace TelegramAPI::botapi {

// What a typed call ended with: its result when `ok`, else why it failed, in the library's one shape.
template <typename T>
struct Answer {
  bool ok = false;
  T result{};
  Failure failure;
  explicit operator bool() const { return ok; }
};

namespace detail {

// The answer of a method's outcome; false when its result is not of the method's type.
template <typename T>
bool answerOf(const Outcome& outcome, Answer<T>& answer, std::string& why) {
  answer.failure = outcome.failure;
  if (!outcome.ok) return true;
  try {
    read(outcome.result, answer.result);
  } catch (const json::exception& e) {
    why = e.what();
    return false;
  }
  answer.ok = true;
  return true;
}

// The name of the kind a member of Update stands for, as its written form gives it.
template <typename T>
std::string kindOf(Box<T> Update::*kind) {
  Update probe;
  (probe.*kind).emplace();
  Writer w;
  Io<Update>::write(w, probe);
  const json written = parse(w.text());
  for (const auto& [name, value] : written.items())
    if (name != "update_id") return name;
  return {};
}

}  // namespace detail
}  // namespace TelegramAPI::botapi

namespace TelegramAPI {

template <typename M>
  requires requires { M::kName; typename M::Result; }
botapi::Answer<typename M::Result> Manager::call(const M& method, Deadline deadline) {
  botapi::Writer body;
  botapi::Io<M>::write(body, method);
  Outcome outcome = perform(M::kName, body, deadline);
  botapi::Answer<typename M::Result> answer;
  std::string why;
  if (!botapi::detail::answerOf(outcome, answer, why)) {
    resultNotRead(outcome, M::kName, "the result can't be read: " + why, true);
    answer.failure = outcome.failure;
  }
  return answer;
}

template <typename M>
  requires requires { M::kName; typename M::Result; }
void Manager::call(const M& method, std::function<void(const botapi::Answer<typename M::Result>&)> done,
                   Deadline deadline) {
  botapi::Writer body;
  botapi::Io<M>::write(body, method);
  performAsync(M::kName, body, [this, done = std::move(done)](const Outcome& ended) {
    botapi::Answer<typename M::Result> answer;
    std::string why;
    if (!botapi::detail::answerOf(ended, answer, why)) {
      Outcome unusable = ended;
      resultNotRead(unusable, M::kName, "the result can't be read: " + why, false);
      answer.failure = unusable.failure;
    }
    if (done) done(answer);
  }, deadline);
}

template <typename T>
void Manager::onUpdate(botapi::Box<T> botapi::Update::*kind,
                       std::type_identity_t<std::function<bool(Manager*, const T&)>> handler) {
  const std::string name = botapi::detail::kindOf(kind);
  std::vector<std::string> everyKind(std::begin(botapi::kUpdateKinds), std::end(botapi::kUpdateKinds));
  if (!handler) return setKindHandler(name, {}, std::move(everyKind));
  setKindHandler(
      name,
      [name, handler = std::move(handler)](Manager* manager, const json& update) {
        T value;
        botapi::read(update.at(name), value);
        return handler(manager, value);
      },
      std::move(everyKind));
}

}  // namespace TelegramAPI
