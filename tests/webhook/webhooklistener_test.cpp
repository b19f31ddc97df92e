// The webhook's listening sockets as the bot opens them before its confinement.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "webhooklistener.h"

namespace listenertest {
namespace {

bool connectsTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Catches a start that fails on the socket a previous run left behind (the confined bot can't remove
// it), one that removes something else in its place, and a socket nobody can connect to.
TEST(WebhookListenerTest, AUnixSocketReplacesAnOldSocketAndNothingElse) {
  const auto dir = std::filesystem::temp_directory_path() / ("webhook_listener_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "hook.sock").string();

  const int first = listenUnix(path);
  ::close(first);  // as a run that ended: its socket file stays
  const int again = listenUnix(path);
  EXPECT_TRUE(connectsTo(path));
  ::close(again);

  const std::string file = (dir / "not-a-socket").string();
  std::ofstream(file) << "keep me";
  EXPECT_THROW(listenUnix(file), ListenError);
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_THROW(listenUnix((dir / std::string(120, 'p')).string()), ListenError);
  std::filesystem::remove_all(dir);
}

// Catches a socket systemd did not pass for this process taken all the same.
TEST(WebhookListenerTest, SystemdsSocketIsTakenOnlyWhenItIsForThisProcess) {
  struct Row {
    const char* name;
    const char* pid;  // nullptr: unset; "self": this process
    const char* fds;
  } rows[] = {
      {"none passed", nullptr, nullptr},
      {"for another process", "1", "1"},
      {"two sockets", "self", "2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.pid) {
      ::setenv("LISTEN_PID", std::string(row.pid) == "self" ? std::to_string(::getpid()).c_str() : row.pid, 1);
      ::setenv("LISTEN_FDS", row.fds, 1);
    }
    EXPECT_THROW(systemdListener(), ListenError);
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
  }
}

}  // namespace
}  // namespace listenertest
