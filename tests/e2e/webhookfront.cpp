#include "webhookfront.h"

#include <fstream>
#include <sstream>

namespace {

std::string webhookFront(int port, const std::string& path, const std::vector<std::string>& upstreams) {
  std::ostringstream c;
  c << "  upstream quorvel {\n";
  for (const std::string& upstream : upstreams) c << "    server " << upstream << ";\n";
  // Past the bot's own limit, so that the bot's refusal of a large body is what the test sees.
  c << "    keepalive 32;\n  }\n  client_max_body_size 4m;\n"
    << "  server {\n    listen 127.0.0.1:" << port << ";\n"
    << "    location = " << path << " {\n      proxy_pass http://quorvel;\n      proxy_http_version 1.1;\n"
    << "      proxy_set_header Connection \"\";\n    }\n  }\n";
  return c.str();
}

}  // namespace

WebhookFront::WebhookFront(const std::string& path, const std::vector<std::string>& upstreams) {
  nginx.start("$status $upstream_addr", [&](int port) { return webhookFront(port, path, upstreams); });
}

std::string WebhookFront::target() const { return "http://127.0.0.1:" + std::to_string(nginx.port()); }

std::vector<std::string> WebhookFront::accessLog() const {
  std::ifstream in(nginx.dir() / "access.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
