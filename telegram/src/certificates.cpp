#include "certificates.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <memory>

#include "telegram/exception.h"

namespace TelegramAPI {

TrustedCertificates::TrustedCertificates(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!in) throw std::bad_alloc();
  while (X509* certificate = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr))
    certificates.push_back(certificate);
  ERR_clear_error();  // the read that ends the loop leaves its "no start line" behind
  if (certificates.empty()) throw Exception("no certificate in the CA bundle");
}

TrustedCertificates::~TrustedCertificates() {
  for (X509* certificate : certificates) X509_free(certificate);
}

void TrustedCertificates::install(CURL* curl) {
  // Without a file or directory libcurl reads nothing from disk, which a chroot would hide; a blob
  // instead would be compared byte by byte on every request and parsed for every connection.
  if (curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<char*>(nullptr)) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr)) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr)) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr)) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, addToContext) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this) != CURLE_OK)
    throw Exception("the HTTPS client can't take the CA certificates");
}

CURLcode TrustedCertificates::addToContext(CURL*, void* sslctx, void* self) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  for (X509* certificate : static_cast<TrustedCertificates*>(self)->certificates)
    if (X509_STORE_add_cert(store, certificate) != 1) ERR_clear_error();  // a duplicate is no harm
  return CURLE_OK;
}

}  // namespace TelegramAPI
