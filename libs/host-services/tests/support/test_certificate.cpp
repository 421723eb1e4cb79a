/*
 * Builds a self-signed P-256 certificate with OpenSSL and keeps it and its key as PEM files in a
 * temporary folder. The constructor does all the work, ending by reading the certificate file back
 * into `pem_`. A failed checked step returns early with `pem_` empty, which is what `valid()`
 * tests; the destructor removes whatever folder was made.
 */
#include "test_certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace corvane::host_services::testing {
namespace {

// `write` must return 1 for success, as OpenSSL's PEM writers do. A failed close also counts as
// failure, since buffered bytes may be written only then.
bool write_file(const std::filesystem::path& path, const auto& write) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  const bool ok = write(file) == 1;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

TestCertificate::TestCertificate() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-tls-XXXXXX").string();
  // Fills in the X's in place and creates the folder for the owner only, which keeps the key
  // private.
  if (::mkdtemp(pattern.data()) == nullptr) return;
  folder_ = pattern;
  certificate_path_ = folder_ / "certificate.pem";
  key_path_ = folder_ / "key.pem";

  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  bool ok = key != nullptr && certificate != nullptr;
  if (ok) {
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
      // `X509_add_ext` stores a copy, so the extension is freed in each round.
      ok = ok && extension != nullptr && X509_add_ext(certificate, extension, -1) == 1;
      X509_EXTENSION_free(extension);
    }
    // Signed last, because the signature covers every field and extension set above.
    ok = ok && X509_sign(certificate, key, EVP_sha256()) > 0;
    ok = ok && write_file(certificate_path_,
                          [&](std::FILE* file) { return PEM_write_X509(file, certificate); });
    ok = ok && write_file(key_path_, [&](std::FILE* file) {
           return PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
         });
  }
  // Both calls accept null, so a failed allocation needs no separate path.
  X509_free(certificate);
  EVP_PKEY_free(key);
  if (!ok) return;
  std::ifstream in(certificate_path_);
  std::stringstream text;
  text << in.rdbuf();
  pem_ = text.str();
}

TestCertificate::~TestCertificate() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace corvane::host_services::testing
