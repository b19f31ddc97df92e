/*
 * Runs tinyproxy or dante in a scratch directory, with a configuration written for the port
 * ServerProcess passes in. Both proxies log to proxy.log in that directory, which log() reads back
 * whole, so one reader serves both kinds. The destructor ends the proxy before deleting the
 * directory it writes to.
 */
#include "proxyserver.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "privatehosts.h"

namespace {

const char* const TINYPROXY = "/usr/bin/tinyproxy";
const char* const DANTED = "/usr/sbin/danted";

std::string tinyproxyConfig(const ProxyServer::Settings& s, int port, const std::filesystem::path& dir) {
  std::ostringstream c;
  c << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 300\nLogLevel Connect\n"
    << "LogFile \"" << (dir / "proxy.log").string() << "\"\n";
  // Without a user the directive is left out, and tinyproxy then asks for no password.
  if (!s.user.empty()) c << "BasicAuth " << s.user << " " << s.password << "\n";
  return c.str();
}

// Takes no user or password, as both methods are "none". "log: connect" makes dante note each
// connection it opens for a client, which is what log() is read for.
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

// `s` is moved from here, so the body must read `settings` instead.
ProxyServer::ProxyServer(Settings s) : settings(std::move(s)) {
  static std::atomic<int> counter{0};
  dir = std::filesystem::temp_directory_path() /
        ("quorvel_proxy_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  if (!settings.hosts.empty()) std::ofstream(dir / "hosts") << settings.hosts;

  const auto config = dir / "proxy.conf";
  ServerProcess::Launch launch;
  launch.command = [&](int port) -> std::vector<std::string> {
    std::ofstream(config) << (settings.kind == HTTP ? tinyproxyConfig(settings, port, dir) : dantedConfig(port, dir));
    // Here -d keeps tinyproxy in the foreground, so the process launched is the proxy itself and
    // not a parent that exits at once.
    if (settings.kind == HTTP) return {TINYPROXY, "-d", "-c", config.string()};
    return {DANTED, "-f", config.string(), "-N", "1", "-p", (dir / "danted.pid").string()};
  };
  // The hook needs the hosts file written above; without names of its own the proxy keeps the
  // system's.
  if (!settings.hosts.empty()) launch.inChild = [this] { return enterPrivateHosts(dir / "hosts"); };
  server = std::make_unique<ServerProcess>("the proxy", launch);
}

ProxyServer::~ProxyServer() {
  server.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

int ProxyServer::port() const { return server->port(); }

// Gives an empty string when the log can't be opened.
std::string ProxyServer::log() const {
  std::ifstream in(dir / "proxy.log");
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}
