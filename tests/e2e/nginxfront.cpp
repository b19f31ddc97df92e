#include "nginxfront.h"

#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "testcert.h"

namespace {

std::string tlsFront(int port, int upstream, const NginxFront::Faults& faults, const std::string& d) {
  std::ostringstream c;
  c << "  upstream service { server 127.0.0.1:" << upstream << "; keepalive 64; }\n"
    << "  server {\n    listen 127.0.0.1:" << port << " ssl http2;\n"
    << "    ssl_certificate " << d << "/cert.pem;\n    ssl_certificate_key " << d << "/key.pem;\n";
  if (faults.goawayAfter > 0) c << "    keepalive_requests " << faults.goawayAfter << ";\n";
  c << "    location / {\n      proxy_pass http://service;\n      proxy_http_version 1.1;\n"
    << "      proxy_set_header Connection \"\";\n      proxy_set_header X-Front-Connection $connection;\n"
    << "      proxy_read_timeout 120s;\n";
  // 444: the request's stream ends without a word, as the service's connection did.
  if (faults.cut) c << "      error_page 502 = @cut;\n    }\n    location @cut {\n      return 444;\n";
  c << "    }\n  }\n";
  return c.str();
}

}  // namespace

bool NginxFront::installed() { return ::access(NginxProcess::BINARY, X_OK) == 0; }

NginxFront::NginxFront(int upstreamPort) : NginxFront(upstreamPort, Faults{}) {}

NginxFront::NginxFront(int upstreamPort, Faults faults) {
  const emulator::TestCertificates certificates = emulator::makeTestCertificates();
  ca = certificates.caPem;
  emulator::writeFile((nginx.dir() / "cert.pem").string(), certificates.certPem);
  emulator::writeFile((nginx.dir() / "key.pem").string(), certificates.keyPem);
  nginx.start("$connection $request_uri",
              [&](int port) { return tlsFront(port, upstreamPort, faults, nginx.dir().string()); });
}

std::string NginxFront::baseUrl() const { return "https://127.0.0.1:" + std::to_string(nginx.port()) + "/bot"; }

std::vector<long> NginxFront::connectionsOfRequests() const {
  std::ifstream in(nginx.dir() / "access.log");
  std::vector<long> connections;
  for (long connection; in >> connection;) {
    connections.push_back(connection);
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return connections;
}
