// A program of another project on the installed library alone: a call's body written by the generated
// layer, a failure's line from the client library, a text made printable by the logging library.
#include <quorvel/Log.h>
#include <quorvel/telegram/telegram.h>

#include <iostream>

int main() {
  namespace api = TelegramAPI::botapi;
  api::Writer body;
  api::Io<api::SendMessage>::write(body, api::SendMessage{.chat_id = 42, .text = "hi"});
  TelegramAPI::Failure refused;
  refused.kind = TelegramAPI::Failure::REFUSED;
  refused.errorCode = 400;
  std::cout << body.text() << "\n" << refused.describe() << "\n" << Log::printable("a\nb") << "\n";
}
