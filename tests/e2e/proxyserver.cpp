#include "proxyserver.h"

#include "privatehosts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

const char* const TINYPROXY = "/usr/bin/tinyproxy";
const char* const DANTED = "/usr/sbin/danted";

// A port nobody listens on right now; the proxy binds it a moment later.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error("no free port");
  return ntohs(address.sin_port);
}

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

std::string tinyproxyConfig(const ProxyServer::Settings& s, int port, const std::filesystem::path& dir) {
  std::ostringstream c;
  c << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 300\nLogLevel Connect\n"
    << "LogFile \"" << (dir / "proxy.log").string() << "\"\n";
  if (!s.user.empty()) c << "BasicAuth " << s.user << " " << s.password << "\n";
  return c.str();
}

std::string dantedConfig(int port, const std::filesystem::path& dir) {
  std::ostringstream c;
  c << "logoutput: " << (dir / "proxy.log").string() << "\n"
    << "internal: 127.0.0.1 port = " << port << "\nexternal: 127.0.0.1\n"
    << "clientmethod: none\nsocksmethod: none\n"
    << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
    << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: connect }\n";
  return c.str();
}

}  // namespace

bool ProxyServer::installed(Kind kind) { return ::access(kind == HTTP ? TINYPROXY : DANTED, X_OK) == 0; }

ProxyServer::ProxyServer(Settings s) : settings(std::move(s)) {
  static std::atomic<int> counter{0};
  dir = std::filesystem::temp_directory_path() /
        ("quorvel_proxy_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  if (!settings.hosts.empty()) std::ofstream(dir / "hosts") << settings.hosts;

  // The port is free when chosen, but another process may take it before the proxy binds it.
  for (int attempt = 0; attempt < 5 && group < 0; ++attempt) {
    listening = freePort();
    const auto config = dir / "proxy.conf";
    std::ofstream(config) << (settings.kind == HTTP ? tinyproxyConfig(settings, listening, dir)
                                                     : dantedConfig(listening, dir));
    launch(config);
  }
  if (group < 0) throw std::runtime_error("the proxy did not start");
}

void ProxyServer::launch(const std::filesystem::path& config) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (!settings.hosts.empty() && !enterPrivateHosts(dir / "hosts")) ::_exit(126);
    if (settings.kind == HTTP)
      ::execl(TINYPROXY, TINYPROXY, "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
    else
      ::execl(DANTED, DANTED, "-f", config.c_str(), "-N", "1", "-p", (dir / "danted.pid").c_str(),
              static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(child, child);
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return;  // it ended: the port was taken, or worse
    if (accepts(listening)) {
      group = child;
      return;
    }
  }
  ::kill(-child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

ProxyServer::~ProxyServer() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void ProxyServer::stop() {
  if (group < 0) return;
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
  ::kill(-group, SIGKILL);  // dante's helpers, should one outlive its parent
  group = -1;
}

std::string ProxyServer::log() const {
  std::ifstream in(dir / "proxy.log");
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}
