// A server program of the distribution (a proxy, nginx) started by a test on a free loopback port, in
// a process group of its own, and stopped with every process it started.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class ServerProcess {
 public:
  struct Launch {
    // The program's path and arguments for a port; called for each port tried, so it may write the
    // configuration that names that port.
    std::function<std::vector<std::string>(int port)> command;
    // Runs in the child before the program does; false ends the child.
    std::function<bool()> inChild;
  };

  // Returns once the program accepts connections on its port; throws std::runtime_error, naming
  // `name`, when it doesn't start.
  ServerProcess(const std::string& name, const Launch& launch);
  ~ServerProcess();  // SIGTERM to the group, SIGKILL after 5 s and to whatever outlived its leader
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return listening; }

 private:
  int listening = 0;
  pid_t group = -1;
};
