// Certificates to trust, parsed once and handed to every TLS context libcurl makes.
#pragma once

#include <curl/curl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace TelegramAPI {

class TrustedCertificates {
 public:
  // Throws Exception when the PEM text holds no certificate.
  explicit TrustedCertificates(const std::string& pem);
  ~TrustedCertificates();
  TrustedCertificates(const TrustedCertificates&) = delete;
  TrustedCertificates& operator=(const TrustedCertificates&) = delete;

  // Points libcurl's new TLS contexts at these certificates and at nothing on disk.
  void install(CURL* curl);

 private:
  static CURLcode addToContext(CURL* curl, void* sslctx, void* self);

  std::vector<X509*> certificates;
};

}  // namespace TelegramAPI
