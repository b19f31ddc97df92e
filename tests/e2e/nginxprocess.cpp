/*
 * Keeps an nginx and its scratch directory together: the constructor makes the directory, start()
 * writes nginx.conf there and launches nginx on it, and the destructor stops nginx before removing
 * its files. port() reads the server that start() creates, so it may be called only after that.
 */
#include "nginxprocess.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

NginxProcess::NginxProcess(const std::string& name) {
  static std::atomic<int> counter{0};
  home = std::filesystem::temp_directory_path() /
         (name + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
}

NginxProcess::~NginxProcess() {
  server.reset();  // SIGTERM: nginx's fast stop of the master and its workers
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}

// `logFormat` lands between single quotes, so it must hold none itself. `http` is called with the
// port for each configuration written, and its text must leave its own braces balanced, as the
// http block is closed right after it.
void NginxProcess::start(const std::string& logFormat, const std::function<std::string(int port)>& http) {
  const std::string d = home.string();
  ServerProcess::Launch launch;
  launch.command = [&](int port) -> std::vector<std::string> {
    std::ostringstream c;
    c << "worker_processes 1;\ndaemon off;\nmaster_process on;\npid " << d << "/nginx.pid;\n"
      << "error_log " << d << "/error.log warn;\nevents { worker_connections 1024; }\nhttp {\n"
      << "  log_format front '" << logFormat << "';\n  access_log " << d << "/access.log front;\n"
      << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
      << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
      << "  scgi_temp_path " << d << "/scgi;\n"
      << http(port) << "}\n";
    std::ofstream(home / "nginx.conf") << c.str();
    return {BINARY, "-p", d, "-c", (home / "nginx.conf").string()};
  };
  server = std::make_unique<ServerProcess>("nginx", launch);
}
