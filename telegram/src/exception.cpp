/*
 * Holds an error's text and, where given, the API call it arose in. The C strings handed out point
 * into the exception, so they must not outlive it.
 */
#include "telegram/exception.h"

namespace TelegramAPI {

Exception::Exception(const std::string& _msg) : msg(_msg) {}
Exception::Exception(const char* _msg) : msg(_msg) {}
Exception::Exception(const std::string& _msg, const std::string& _call) : msg(_msg), apicall(_call) {}
Exception::Exception(const char* _msg, const std::string& _call) : msg(_msg), apicall(_call) {}

const char* Exception::what() const noexcept { return msg.c_str(); }
const char* Exception::whatCall() const noexcept { return apicall.c_str(); }

}  // namespace TelegramAPI
