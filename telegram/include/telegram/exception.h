#pragma once

#include <exception>
#include <string>

namespace TelegramAPI {

// The client library's own failures; malformed JSON is reported by the JSON library's errors instead.
class Exception : public std::exception {
 public:
  explicit Exception(const std::string& _msg);
  explicit Exception(const char* _msg);
  Exception(const std::string& _msg, const std::string& _call);
  Exception(const char* _msg, const std::string& _call);
  ~Exception() override = default;

  const char* what() const noexcept override;
  // The Bot API method that failed, empty when none.
  virtual const char* whatCall() const noexcept;

 protected:
  std::string msg;
  std::string apicall;
};

}  // namespace TelegramAPI
