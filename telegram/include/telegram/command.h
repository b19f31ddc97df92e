#pragma once

#include <string>

namespace TelegramAPI {

class Manager;
struct Message;

// A bot command such as "/start"; the Manager owns registered commands.
class Command {
 public:
  Command(const std::string& cmd, const std::string& desc);
  // Describes the command by its text without the leading "/".
  explicit Command(const std::string& cmd);
  virtual ~Command() = default;

  virtual bool process(Manager* manager, const Message& message) = 0;

  const std::string& getCmd() const { return cmd; }
  const std::string& getDescription() const { return desc; }

 protected:
  std::string cmd;
  std::string desc;
};

}  // namespace TelegramAPI
