// The generated layer's calls and update handlers on the Manager: every Bot API method as a value
// (botapi/methods.h), its result read into its type (botapi/types.h).
#pragma once

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "botapi/methods.h"
#include "manager.h"

namespace TelegramAPI::botapi {

// What a typed call ended with: its result when `ok`, else why it failed, in the library's one shape
// (and `result` as a default-made T).
template <typename T>
struct Answer {
  bool ok = false;
  T result{};
  Failure failure;
  explicit operator bool() const { return ok; }
};

namespace detail {

// The answer of a method's outcome; false when its result is not of the method's type. A result read
// only in part is not kept: a failed answer holds none.
template <typename T>
bool answerOf(const Outcome& outcome, Answer<T>& answer, std::string& why) {
  answer.failure = outcome.failure;
  if (!outcome.ok) return true;
  try {
    read(outcome.result, answer.result);
  } catch (const json::exception& e) {
    why = e.what();
    // Made anew in place: assigning a record as large as Message adds 0.7 s to the compile of every
    // unit that makes a call.
    std::destroy_at(&answer.result);
    std::construct_at(&answer.result);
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

// The calls and handlers nearly every program has, compiled once in the library (src/typedcalls.cpp,
// which lists the same): a unit that makes them compiles half a second sooner at -O2.
namespace TelegramAPI {

extern template botapi::Answer<botapi::SendMessage::Result> Manager::call(const botapi::SendMessage&, Deadline);
extern template void Manager::call(const botapi::SendMessage&,
                                   std::function<void(const botapi::Answer<botapi::SendMessage::Result>&)>, Deadline);
extern template botapi::Answer<botapi::SendPhoto::Result> Manager::call(const botapi::SendPhoto&, Deadline);
extern template void Manager::call(const botapi::SendPhoto&,
                                   std::function<void(const botapi::Answer<botapi::SendPhoto::Result>&)>, Deadline);
extern template botapi::Answer<botapi::SendDocument::Result> Manager::call(const botapi::SendDocument&, Deadline);
extern template void Manager::call(const botapi::SendDocument&,
                                   std::function<void(const botapi::Answer<botapi::SendDocument::Result>&)>, Deadline);
extern template botapi::Answer<botapi::EditMessageText::Result> Manager::call(const botapi::EditMessageText&, Deadline);
extern template void Manager::call(const botapi::EditMessageText&,
                                   std::function<void(const botapi::Answer<botapi::EditMessageText::Result>&)>,
                                   Deadline);
extern template botapi::Answer<botapi::AnswerCallbackQuery::Result> Manager::call(const botapi::AnswerCallbackQuery&,
                                                                                  Deadline);
extern template void Manager::call(const botapi::AnswerCallbackQuery&,
                                   std::function<void(const botapi::Answer<botapi::AnswerCallbackQuery::Result>&)>,
                                   Deadline);
extern template botapi::Answer<botapi::AnswerInlineQuery::Result> Manager::call(const botapi::AnswerInlineQuery&,
                                                                                Deadline);
extern template void Manager::call(const botapi::AnswerInlineQuery&,
                                   std::function<void(const botapi::Answer<botapi::AnswerInlineQuery::Result>&)>,
                                   Deadline);
extern template botapi::Answer<botapi::DeleteMessage::Result> Manager::call(const botapi::DeleteMessage&, Deadline);
extern template void Manager::call(const botapi::DeleteMessage&,
                                   std::function<void(const botapi::Answer<botapi::DeleteMessage::Result>&)>, Deadline);
extern template botapi::Answer<botapi::GetFile::Result> Manager::call(const botapi::GetFile&, Deadline);
extern template void Manager::call(const botapi::GetFile&,
                                   std::function<void(const botapi::Answer<botapi::GetFile::Result>&)>, Deadline);
extern template botapi::Answer<botapi::GetMe::Result> Manager::call(const botapi::GetMe&, Deadline);
extern template void Manager::call(const botapi::GetMe&,
                                   std::function<void(const botapi::Answer<botapi::GetMe::Result>&)>, Deadline);
extern template void Manager::onUpdate(botapi::Box<botapi::Message> botapi::Update::*,
                                       std::function<bool(Manager*, const botapi::Message&)>);
extern template void Manager::onUpdate(botapi::Box<botapi::CallbackQuery> botapi::Update::*,
                                       std::function<bool(Manager*, const botapi::CallbackQuery&)>);
extern template void Manager::onUpdate(botapi::Box<botapi::InlineQuery> botapi::Update::*,
                                       std::function<bool(Manager*, const botapi::InlineQuery&)>);

}  // namespace TelegramAPI
