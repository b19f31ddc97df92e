/*
 * Runs a private nginx that forwards one exact path to a group of upstreams. The constructor makes
 * a fresh directory and hands ServerProcess a callback that writes the configuration for a given
 * port and returns the command line. Pid file, logs and temporary files all go to that directory,
 * where accessLog() reads them back.
 */
#include "webhookfront.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace {

const char* const NGINX_BINARY = "/usr/sbin/nginx";

std::string config(const std::filesystem::path& dir, int port, const std::string& path,
                   const std::vector<std::string>& upstreams) {
  const std::string d = dir.string();
  std::ostringstream c;
  c << "worker_processes 1;\ndaemon off;\nmaster_process on;\npid " << d << "/nginx.pid;\n"
    << "error_log " << d << "/error.log warn;\nevents { worker_connections 1024; }\nhttp {\n"
    << "  log_format front '$status $upstream_addr';\n  access_log " << d << "/access.log front;\n"
    << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
    << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
    << "  scgi_temp_path " << d << "/scgi;\n  upstream quorvel {\n";
  for (const std::string& upstream : upstreams) c << "    server " << upstream << ";\n";
  // Past the bot's own limit, so that the bot's refusal of a large body is what the test sees.
  c << "    keepalive 32;\n  }\n  client_max_body_size 4m;\n"
    << "  server {\n    listen 127.0.0.1:" << port << ";\n"
    << "    location = " << path << " {\n      proxy_pass http://quorvel;\n      proxy_http_version 1.1;\n"
    << "      proxy_set_header Connection \"\";\n    }\n  }\n}\n";
  return c.str();
}

}  // namespace

WebhookFront::WebhookFront(const std::string& path, const std::vector<std::string>& upstreams) {
  static std::atomic<int> counter{0};
  // Process id plus counter keeps fronts apart, within one process and between parallel ones.
  dir = std::filesystem::temp_directory_path() /
        ("quorvel_webhookfront_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ServerProcess::Launch launch;
  launch.command = [&](int port) -> std::vector<std::string> {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // command is returned.
    std::ofstream(dir / "nginx.conf") << config(dir, port, path, upstreams);
    return {NGINX_BINARY, "-p", dir.string(), "-c", (dir / "nginx.conf").string()};
  };
  server = std::make_unique<ServerProcess>("nginx", launch);
}

WebhookFront::~WebhookFront() {
  // Goes before the directory, which holds the files nginx has open.
  server.reset();
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir, ignored);
}

std::string WebhookFront::target() const { return "http://127.0.0.1:" + std::to_string(server->port()); }

std::vector<std::string> WebhookFront::accessLog() const {
  // Read afresh on each call; a file that can't be opened gives an empty list.
  std::ifstream in(dir / "access.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
