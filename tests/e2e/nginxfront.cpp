#include "nginxfront.h"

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

#include "testcert.h"

namespace {

const char* const NGINX = "/usr/sbin/nginx";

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

std::string config(const std::filesystem::path& dir, int port, int upstream) {
  const std::string d = dir.string();
  std::ostringstream c;
  c << "worker_processes 1;\ndaemon off;\nmaster_process on;\npid " << d << "/nginx.pid;\n"
    << "error_log " << d << "/error.log warn;\nevents { worker_connections 1024; }\nhttp {\n"
    << "  log_format front '$connection $request_uri';\n  access_log " << d << "/access.log front;\n"
    << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
    << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
    << "  scgi_temp_path " << d << "/scgi;\n"
    << "  upstream service { server 127.0.0.1:" << upstream << "; keepalive 64; }\n"
    << "  server {\n    listen 127.0.0.1:" << port << " ssl http2;\n"
    << "    ssl_certificate " << d << "/cert.pem;\n    ssl_certificate_key " << d << "/key.pem;\n"
    << "    location / {\n      proxy_pass http://service;\n      proxy_http_version 1.1;\n"
    << "      proxy_set_header Connection \"\";\n      proxy_read_timeout 120s;\n    }\n  }\n}\n";
  return c.str();
}

}  // namespace

bool NginxFront::installed() { return ::access(NGINX, X_OK) == 0; }

NginxFront::NginxFront(int upstreamPort) {
  static std::atomic<int> counter{0};
  dir = std::filesystem::temp_directory_path() /
        ("quorvel_nginx_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const emulator::TestCertificates certificates = emulator::makeTestCertificates();
  ca = certificates.caPem;
  emulator::writeFile((dir / "cert.pem").string(), certificates.certPem);
  emulator::writeFile((dir / "key.pem").string(), certificates.keyPem);

  // The port is free when chosen; another process may take it before nginx binds it.
  for (int attempt = 0; attempt < 5 && master < 0; ++attempt) {
    port = freePort();
    std::ofstream(dir / "nginx.conf") << config(dir, port, upstreamPort);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      ::setpgid(0, 0);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl(NGINX, NGINX, "-p", dir.c_str(), "-c", (dir / "nginx.conf").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(child, child);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      if (::waitpid(child, nullptr, WNOHANG) == child) break;
      if (accepts(port)) {
        master = child;
        break;
      }
    }
    if (master < 0 && ::waitpid(child, nullptr, WNOHANG) == 0) {
      ::kill(-child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }
  if (master < 0) throw std::runtime_error("nginx did not start");
}

NginxFront::~NginxFront() {
  ::kill(-master, SIGTERM);  // a fast stop of the master and its workers
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::waitpid(master, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(-master, SIGKILL);
      ::waitpid(master, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

std::string NginxFront::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port) + "/bot"; }

std::vector<long> NginxFront::connectionsOfRequests() const {
  std::ifstream in(dir / "access.log");
  std::vector<long> connections;
  for (long connection; in >> connection;) {
    connections.push_back(connection);
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return connections;
}
