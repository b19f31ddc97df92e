// What /proc tells about the process under load: CPU time, memory, its TCP connections.
#pragma once

#include <sys/types.h>

#include <string>

namespace loadbench {

struct Cpu {
  double userS = 0, systemS = 0;
  double statS = 0;   // utime + stime of /proc/<pid>/stat (clock ticks)
  double schedS = 0;  // sum of the threads' /proc/<pid>/task/*/schedstat (nanoseconds)
};

std::string readFile(const std::string& path);
Cpu cpuOf(pid_t pid);
// A "VmHWM:"-style line of /proc/<pid>/status in KiB, 0 when absent.
long statusKb(pid_t pid, const std::string& key);
// The proportional set size: shared library pages count by the share of their users, unlike VmHWM.
long pssKb(pid_t pid);
// The process's established TCP connections (IPv4 and IPv6).
int tcpConnections(pid_t pid);

}  // namespace loadbench
