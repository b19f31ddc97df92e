/*
 * Writes an nginx configuration into a fresh scratch directory and runs nginx there as a TLS front
 * that passes requests to a plain HTTP service on loopback. The constructor makes the certificate
 * files first, because the configuration names them, then hands ServerProcess a callback that
 * turns a port into a configuration and a command line. The access log is the way back: its format
 * puts the connection's serial number first, and connectionsOfRequests() reads just that.
 */
#include "nginxfront.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <sstream>

#include "testcert.h"

namespace {

const char* const NGINX = "/usr/sbin/nginx";

// The empty Connection header and HTTP/1.1 towards the service are what let nginx reuse the
// connections of its keepalive pool.
std::string config(const std::filesystem::path& dir, int port, int upstream, const NginxFront::Faults& faults) {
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
    << "    ssl_certificate " << d << "/cert.pem;\n    ssl_certificate_key " << d << "/key.pem;\n";
  if (faults.goawayAfter > 0) c << "    keepalive_requests " << faults.goawayAfter << ";\n";
  c << "    location / {\n      proxy_pass http://service;\n      proxy_http_version 1.1;\n"
    << "      proxy_set_header Connection \"\";\n      proxy_set_header X-Front-Connection $connection;\n"
    << "      proxy_read_timeout 120s;\n";
  // 444: the request's stream ends without a word, as the service's connection did.
  if (faults.cut) c << "      error_page 502 = @cut;\n    }\n    location @cut {\n      return 444;\n";
  // Closes the location still open, then server and http. With `cut` the branch above has already
  // closed "location /", so the first brace here ends @cut.
  c << "    }\n  }\n}\n";
  return c.str();
}

}  // namespace

bool NginxFront::installed() { return ::access(NGINX, X_OK) == 0; }

NginxFront::NginxFront(int upstreamPort) : NginxFront(upstreamPort, Faults{}) {}

NginxFront::NginxFront(int upstreamPort, Faults faults) {
  // The process id keeps parallel test processes apart and the counter keeps fronts within one
  // process apart: _4711_0, then _4711_1.
  static std::atomic<int> counter{0};
  dir = std::filesystem::temp_directory_path() /
        ("quorvel_nginx_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const emulator::TestCertificates certificates = emulator::makeTestCertificates();
  ca = certificates.caPem;
  emulator::writeFile((dir / "cert.pem").string(), certificates.certPem);
  emulator::writeFile((dir / "key.pem").string(), certificates.keyPem);

  ServerProcess::Launch launch;
  // The port is part of the configuration, so each call writes the file anew; the temporary stream
  // closes it before the command is returned. The captures refer to the constructor's parameters,
  // so the callback must not be called after the constructor ends.
  launch.command = [&](int port) -> std::vector<std::string> {
    std::ofstream(dir / "nginx.conf") << config(dir, port, upstreamPort, faults);
    return {NGINX, "-p", dir.string(), "-c", (dir / "nginx.conf").string()};
  };
  server = std::make_unique<ServerProcess>("nginx", launch);
}

NginxFront::~NginxFront() {
  server.reset();  // SIGTERM: nginx's fast stop of the master and its workers
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir, ignored);
}

std::string NginxFront::baseUrl() const { return "https://127.0.0.1:" + std::to_string(server->port()) + "/bot"; }

std::vector<long> NginxFront::connectionsOfRequests() const {
  std::ifstream in(dir / "access.log");
  std::vector<long> connections;
  // From a line "7 /path" this keeps 7 and skips the rest. Requests that shared a connection
  // repeat its number, and a log that can't be opened gives an empty vector.
  for (long connection; in >> connection;) {
    connections.push_back(connection);
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return connections;
}
