// botapi-emulator [--https CERTDIR] [--token T] [--port P] [--webhook-ca FILE]
// Prints its base address on the first line of standard output, then serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "emulator.h"
#include "testcert.h"

namespace {

int usage() {
  std::cerr << "usage: botapi-emulator [--https CERTDIR] [--token T] [--port P] [--webhook-ca FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  emulator::Options options;
  options.control = true;
  std::string certDir;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (arg == "--https") {
      certDir = value;
    } else if (arg == "--webhook-ca") {
      options.webhookCaFile = value;
    } else if (arg == "--token") {
      options.token = value;
    } else if (arg == "--port") {
      try {
        options.port = std::stoi(value);
      } catch (const std::exception&) {
        return usage();
      }
    } else {
      return usage();
    }
  }

  // A shell starts background jobs with SIGINT ignored, and an ignored signal never reaches sigwait.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  // Blocked before any thread starts, so that only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
    std::cerr << "botapi-emulator: pthread_sigmask failed\n";
    return 1;
  }

  try {
    if (!certDir.empty()) {
      std::filesystem::create_directories(certDir);
      emulator::TestCertificates certs = emulator::makeTestCertificates();
      options.https = true;
      options.certFile = certDir + "/cert.pem";
      options.keyFile = certDir + "/key.pem";
      emulator::writeFile(certDir + "/ca.pem", certs.caPem);
      emulator::writeFile(options.certFile, certs.certPem);
      emulator::writeFile(options.keyFile, certs.keyPem);
    }
    emulator::BotApi api(options);
    api.start();
    std::cout << api.baseUrl() << std::endl;  // endl flushes: scripts wait for this line

    int signal = 0;
    if (sigwait(&stopSignals, &signal) != 0) std::cerr << "botapi-emulator: sigwait failed\n";
    api.stop();
  } catch (const std::exception& e) {
    std::cerr << "botapi-emulator: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
