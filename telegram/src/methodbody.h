// A Bot API method's body as the generated layer writes it: where the library offers a method by hand
// it sends the very request the method's struct describes, under the struct's name.
#pragma once

#include <string>

#include "telegram/botapi/methods.h"

namespace TelegramAPI {

template <typename M>
std::string bodyOf(const M& method) {
  botapi::Writer written;
  botapi::Io<M>::write(written, method);  // its own writer, not overload resolution among all of them
  return written.take();
}

}  // namespace TelegramAPI
