// The typed calls and handlers that include/telegram/typedcalls.h declares compiled here, once.
#include "telegram/typedcalls.h"

namespace TelegramAPI {

// An explicit instantiation, which makes the compiler emit this member function here even though
// nothing in this file calls it. No template arguments are written: they are deduced from the
// signature, so it has to match the template's declaration, or the line doesn't compile.
template botapi::Answer<botapi::SendMessage::Result> Manager::call(const botapi::SendMessage&, Deadline);
// The overload that returns nothing and hands the answer to a function instead. It is a template
// of its own, so the line above doesn't emit it: each request type takes two lines.
template void Manager::call(const botapi::SendMessage&,
                            std::function<void(const botapi::Answer<botapi::SendMessage::Result>&)>, Deadline);
template botapi::Answer<botapi::SendPhoto::Result> Manager::call(const botapi::SendPhoto&, Deadline);
template void Manager::call(const botapi::SendPhoto&,
                            std::function<void(const botapi::Answer<botapi::SendPhoto::Result>&)>, Deadline);
template botapi::Answer<botapi::SendDocument::Result> Manager::call(const botapi::SendDocument&, Deadline);
template void Manager::call(const botapi::SendDocument&,
                            std::function<void(const botapi::Answer<botapi::SendDocument::Result>&)>, Deadline);
// The answer's type is named through the request's own Result, so a change of that alias carries
// over here without an edit.
template botapi::Answer<botapi::EditMessageText::Result> Manager::call(const botapi::EditMessageText&, Deadline);
template void Manager::call(const botapi::EditMessageText&,
                            std::function<void(const botapi::Answer<botapi::EditMessageText::Result>&)>, Deadline);
template botapi::Answer<botapi::AnswerCallbackQuery::Result> Manager::call(const botapi::AnswerCallbackQuery&,
                                                                           Deadline);
template void Manager::call(const botapi::AnswerCallbackQuery&,
                            std::function<void(const botapi::Answer<botapi::AnswerCallbackQuery::Result>&)>, Deadline);
template botapi::Answer<botapi::AnswerInlineQuery::Result> Manager::call(const botapi::AnswerInlineQuery&, Deadline);
template void Manager::call(const botapi::AnswerInlineQuery&,
                            std::function<void(const botapi::Answer<botapi::AnswerInlineQuery::Result>&)>, Deadline);
// A program may hold just one explicit instantiation definition of each specialization, so none of
// these lines may be repeated in another source file.
template botapi::Answer<botapi::DeleteMessage::Result> Manager::call(const botapi::DeleteMessage&, Deadline);
template void Manager::call(const botapi::DeleteMessage&,
                            std::function<void(const botapi::Answer<botapi::DeleteMessage::Result>&)>, Deadline);
template botapi::Answer<botapi::GetFile::Result> Manager::call(const botapi::GetFile&, Deadline);
template void Manager::call(const botapi::GetFile&, std::function<void(const botapi::Answer<botapi::GetFile::Result>&)>,
                            Deadline);
template botapi::Answer<botapi::GetMe::Result> Manager::call(const botapi::GetMe&, Deadline);
template void Manager::call(const botapi::GetMe&, std::function<void(const botapi::Answer<botapi::GetMe::Result>&)>,
                            Deadline);
// The first parameter is a pointer to a member of Update, so which field is meant is a run-time
// value: this one instantiation serves every field of type Box<Message>.
template void Manager::onUpdate(botapi::Box<botapi::Message> botapi::Update::*,
                                std::function<bool(Manager*, const botapi::Message&)>);
template void Manager::onUpdate(botapi::Box<botapi::CallbackQuery> botapi::Update::*,
                                std::function<bool(Manager*, const botapi::CallbackQuery&)>);
// The handler takes the boxed type itself, not the Box, so both parameters must name the same
// type.
template void Manager::onUpdate(botapi::Box<botapi::InlineQuery> botapi::Update::*,
                                std::function<bool(Manager*, const botapi::InlineQuery&)>);

}  // namespace TelegramAPI
