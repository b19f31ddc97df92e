/*
 * Builds a short-lived certificate chain in memory with OpenSSL and hands it out as PEM text. A
 * self-signed CA comes first, because the server certificate takes its issuer name, key identifier
 * and signature from it. Each certificate is filled in, given its extensions and only then signed.
 * A failed OpenSSL step throws, and the owning pointers release what was built so far. The CA's
 * private key is not returned, so no further certificates can be signed with it afterwards.
 */
#include "testcert.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>

namespace emulator {
namespace {

// One deleter with an overload per OpenSSL type, so each unique_ptr calls the matching free
// function.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

// Reports the oldest error in the calling thread's OpenSSL queue, which is usually the root cause.
[[noreturn]] void fail(const char* step) {
  char text[256] = "";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  throw std::runtime_error(std::string("test certificate: ") + step + ": " + text);
}

// For calls that return 1 on success; 0 and negative results both throw. X509_sign returns the
// signature's size instead, so its callers compare with 0.
void check(int ok, const char* step) {
  if (ok != 1) fail(step);
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("EVP_EC_gen");
  return key;
}

// The context lets values such as "hash" and "keyid:always" be computed from the subject's and
// issuer's certificates. X509_add_ext stores a copy, so ext is still freed here.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext) fail("X509V3_EXT_conf_nid");
  check(X509_add_ext(cert, ext.get(), -1), "X509_add_ext");
}

// Subject and issuer may be the same certificate (a self-signed CA).
Cert newCert(const char* commonName, EVP_PKEY* key) {
  Cert cert(X509_new());
  if (!cert) fail("X509_new");
  check(X509_set_version(cert.get(), X509_VERSION_3), "X509_set_version");
  // A random serial keeps certificates of successive runs apart in a client's session cache.
  std::unique_ptr<BIGNUM, Free> serial(BN_new());
  if (!serial) fail("BN_new");
  // At most 63 bits keeps the serial positive and within eight bytes.
  check(BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "BN_rand");
  if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) fail("BN_to_ASN1_INTEGER");
  // Starting an hour back tolerates a client whose clock is slightly behind.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600)) fail("notBefore");
  if (!X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600)) fail("notAfter");
  // This points into the certificate, so editing it changes the subject directly and it must not
  // be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quorvel tests"), -1,
                                   -1, 0),
        "X509_NAME_add_entry_by_txt");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                   0),
        "X509_NAME_add_entry_by_txt");
  // The certificate takes its own reference to the key; the caller keeps and frees its own.
  check(X509_set_pubkey(cert.get(), key), "X509_set_pubkey");
  return cert;
}

std::string pem(const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  if (!bio) fail("BIO_new");
  check(write(bio.get()), "PEM_write");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // The data belongs to the BIO, so it is copied before the BIO is freed on return.
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

TestCertificates makeTestCertificates() {
  Key caKey = newKey();
  Cert ca = newCert("Quorvel test CA", caKey.get());
  check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())), "X509_set_issuer_name");
  addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be in place before the server certificate's authority key identifier is made, which
  // copies this value.
  addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // Signing comes last, since the signature covers the names, key and extensions set above.
  if (X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) fail("X509_sign CA");

  Key key = newKey();
  Cert cert = newCert("127.0.0.1", key.get());
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get())), "X509_set_issuer_name");
  addExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  // Clients match the host against these entries rather than the common name, so a new address or
  // host name belongs here.
  addExtension(cert.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  addExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(cert.get(), caKey.get(), EVP_sha256()) == 0) fail("X509_sign server");

  TestCertificates out;
  out.caPem = pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
  out.certPem = pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  out.keyPem =
      pem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return out;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing flushes the buffer, so a write that fails only then is still caught by the test below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace emulator
