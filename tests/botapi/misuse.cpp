// Compiled, never run: the calls at the top must build warning-free, and each mistake a macro picks must
// be refused by the compiler (the tests in CMakeLists.txt say how).
#include <string>

#include "telegram/botapi/methods.h"

using namespace TelegramAPI::botapi;

SendMessage everyRequiredField() { return SendMessage{.chat_id = 5, .text = "hi"}; }
SendDocument namedFiles(const std::string& p) {
  return SendDocument{.chat_id = 5, .document = InputFile::path(p), .thumbnail = InputFile::id("AgAC")};
}

#if defined(OMIT_CHAT_ID)
SendMessage noChat() { return SendMessage{.text = "hi"}; }
#elif defined(STRING_AS_FILE)
SendDocument stringAsFile(const std::string& p) { return SendDocument{.chat_id = 5, .document = p}; }
#endif
