// A self-signed TLS certificate for the loopback test services, made when a test starts: an
// EC P-256 key and a certificate for 127.0.0.1 and localhost valid for a day, written to a fresh
// private temporary folder (removed again with the value). Only a test that is handed the PEM
// text trusts it. Not thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace corvane::host_services::testing {

class TestCertificate {
 public:
  TestCertificate();
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  bool valid() const { return !pem_.empty(); }
  const std::filesystem::path& certificate_path() const { return certificate_path_; }
  const std::filesystem::path& key_path() const { return key_path_; }
  // The certificate as PEM text, the form a client is given as its extra trusted root.
  const std::string& pem() const { return pem_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path certificate_path_;
  std::filesystem::path key_path_;
  std::string pem_;
};

}  // namespace corvane::host_services::testing
