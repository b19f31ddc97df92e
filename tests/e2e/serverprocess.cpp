/*
 * Starts a server program on a free loopback port and ends its whole process group on destruction.
 * The constructor picks a port, forks the command built for it and polls until a connection
 * succeeds, trying up to five ports. Only a successful start sets `group`, which the destructor
 * signals.
 */
#include "serverprocess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "freeport.h"

namespace {

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

// The program in a process group of its own, its standard streams on /dev/null.
pid_t spawn(const std::vector<std::string>& command, const std::function<bool()>& inChild) {
  // Built before the fork, so the child allocates nothing here; the pointers borrow from
  // `command`, and execv needs the closing null.
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (inChild && !inChild()) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(child, child);
  // Both sides call setpgid, so the group exists here whichever ran first and the caller can
  // signal `-child`.
  return child;
}

}  // namespace

ServerProcess::ServerProcess(const std::string& name, const Launch& launch) {
  // The port is free when chosen, but another process may take it before the server binds it.
  for (int attempt = 0; attempt < 5 && group < 0; ++attempt) {
    listening = freePort();
    const pid_t child = spawn(launch.command(listening), launch.inChild);
    // Ten seconds per attempt, so five silent servers take about 50 s before the throw.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      if (::waitpid(child, nullptr, WNOHANG) == child) break;  // it ended: the port was taken, or worse
      if (accepts(listening)) {
        group = child;
        break;
      }
    }
    // Zero means still running after the deadline; a child reaped in the loop gives -1 here and
    // isn't signalled.
    if (group < 0 && ::waitpid(child, nullptr, WNOHANG) == 0) {
      ::kill(-child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }
  // No destructor runs after this throw, so each failed attempt has already reaped its child.
  if (group < 0) throw std::runtime_error(name + " did not start");
}

ServerProcess::~ServerProcess() {
  ::kill(-group, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::waitpid(group, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(-group, SIGKILL);
      ::waitpid(group, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-group, SIGKILL);  // helpers that outlived their leader (dante's)
}
