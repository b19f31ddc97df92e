// Throw-away certificates for serving and trusting HTTPS on loopback.
#pragma once

#include <string>

namespace emulator {

struct TestCertificates {
  std::string caPem, certPem, keyPem;
};

// A fresh CA and a server certificate signed by it for 127.0.0.1 and localhost (EC P-256). Throws on failure.
TestCertificates makeTestCertificates();

// Writes (replaces) a file; throws on failure.
void writeFile(const std::string& path, const std::string& content);

}  // namespace emulator
