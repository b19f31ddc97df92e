/*
 * Builds a command, checking its text before the member cmd takes it.
 */
#include "telegram/command.h"

#include "telegram/exception.h"

namespace TelegramAPI {

namespace {
const std::string& checked(const std::string& cmd) {
  if (cmd.size() < 2 || cmd.front() != '/')
    throw Exception("Command has to consist of at least \"/\" and one character");
  return cmd;
}
}  // namespace

Command::Command(const std::string& cmd, const std::string& desc) : cmd(checked(cmd)), desc(desc) {}

// Reads the member, so cmd must be initialized before desc; "/help" gets the description "help".
Command::Command(const std::string& cmd) : cmd(checked(cmd)), desc(this->cmd.substr(1)) {}

}  // namespace TelegramAPI
