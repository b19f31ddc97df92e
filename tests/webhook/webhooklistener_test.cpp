// The webhook's listening sockets as the bot opens them before its confinement.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
// it), one that removes something else in its place, a socket nobody can connect to, and one only the
// bot's user may connect to.
TEST(WebhookListenerTest, AUnixSocketReplacesAnOldSocketAndNothingElse) {
  const auto dir = std::filesystem::temp_directory_path() / ("webhook_listener_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "hook.sock").string();

  // Under the unit's umask the socket is still the group's (a front in the bot's group connects).
  const mode_t umask = ::umask(0077);
  const int first = listenUnix(path);
  ::umask(umask);
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::group_write);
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

// Catches a socket systemd did not pass for this process taken all the same. A listening socket is at
// descriptor 3 all the while, as systemd passes one: only the variables tell whether it is this
// process's.
TEST(WebhookListenerTest, SystemdsSocketIsTakenOnlyWhenItIsForThisProcess) {
  struct Row {
    const char* name;
    const char* pid;  // nullptr: unset; "self": this process
    const char* fds;
    bool taken;
  } rows[] = {
      {"none passed", nullptr, nullptr, false},
      {"for another process", "1", "1", false},
      {"two sockets", "self", "2", false},
      {"one for this process", "self", "1", true},
  };
  const int savedFlags = ::fcntl(3, F_GETFD);  // whatever the test's process has there
  const int saved = savedFlags < 0 ? -1 : ::fcntl(3, F_DUPFD_CLOEXEC, 10);
  const int listener = listenTcp("127.0.0.1", 0);
  ASSERT_EQ(::dup2(listener, 3), 3);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.pid) {
      ::setenv("LISTEN_PID", std::string(row.pid) == "self" ? std::to_string(::getpid()).c_str() : row.pid, 1);
      ::setenv("LISTEN_FDS", row.fds, 1);
    }
    if (row.taken)
      EXPECT_EQ(systemdListener(), 3);
    else
      EXPECT_THROW(systemdListener(), ListenError);
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
  }
  ::close(listener);
  if (saved >= 0) {
    ::dup2(saved, 3);
    ::fcntl(3, F_SETFD, savedFlags);
    ::close(saved);
  } else {
    ::close(3);
  }
}

}  // namespace
}  // namespace listenertest
