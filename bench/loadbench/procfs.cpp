/*
 * Takes figures about a process out of the text files under /proc, each read whole by readFile. A
 * file that can't be opened reads as an empty string, so for a process that has already gone the
 * figures come out as 0. Callers must therefore read them while the process still runs.
 */
#include "procfs.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace loadbench {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

Cpu cpuOf(pid_t pid) {
  Cpu cpu;
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = readFile(proc + "/stat");
  // The command name stands in parentheses and may itself hold spaces or a ')', so fields are
  // counted from the last one.
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return cpu;
  // Skipping ") " makes f[0] the third field of the line, the state; f[11] and f[12] are then
  // fields 14 and 15, utime and stime.
  std::istringstream fields(stat.substr(paren + 2));
  std::vector<std::string> f;
  for (std::string s; fields >> s;) f.push_back(s);
  if (f.size() < 13) return cpu;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  cpu.userS = std::stod(f[11]) / tick;
  cpu.systemS = std::stod(f[12]) / tick;
  cpu.statS = cpu.userS + cpu.systemS;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ec)) {
    std::istringstream sched(readFile(task.path() / "schedstat"));
    // The first number of schedstat is the time spent on a CPU. Threads that have ended are no
    // longer listed, so schedS loses their share while statS keeps it.
    double ns = 0;
    if (sched >> ns) cpu.schedS += ns / 1e9;
  }
  return cpu;
}

long statusKb(pid_t pid, const std::string& key) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  // The colon keeps a key from matching a longer name; atol skips the blanks and stops before the
  // unit.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return 0;
}

long pssKb(pid_t pid) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

int tcpConnections(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    // "socket:[12345]" has 14 characters: 8 of prefix and the closing bracket leave the inode
    // "12345".
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  int established = 0;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    // This table lists the whole network namespace, so only the inodes gathered above tell which
    // connections are the process's own.
    std::istringstream in(readFile(proc + table));
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::vector<std::string> fields;
      for (std::string s; f >> s;) fields.push_back(s);
      // sl local remote st tx:rx tr:when retrnsmt uid timeout inode; state 01 is ESTABLISHED
      if (fields.size() > 9 && fields[3] == "01" && inodes.count(fields[9])) ++established;
    }
  }
  return established;
}

}  // namespace loadbench
