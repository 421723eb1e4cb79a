// A loopback HTTPS server of Git's smart HTTP protocol for the tests: `git http-backend` run as
// a CGI program behind a cpp-httplib server whose self-signed certificate (for 127.0.0.1) only
// the test trusts, through the Git settings of the provider under test.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "../git/git_test_support.hpp"
#include "corvane/platform/process/run_owned_process.hpp"

namespace corvane::source_providers::testing {

// A key and a certificate for 127.0.0.1, signed by itself and usable as its own trust root.
struct SelfSignedCertificate {
  // Both pointers are owned here and freed in the destructor. Copying is deleted because two
  // copies would free the same key and certificate.
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;

  SelfSignedCertificate() {
    key = EVP_EC_gen("P-256");
    certificate = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, the version that may carry the
    // extensions added below.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Validity runs from one hour before now to 24 hours after it, so a clock slightly behind
    // still accepts the certificate.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject must be the same name for the certificate to count as self-issued.
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is passed as both issuer and subject, again because it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    // Clients connect by address, so the host check needs an IP entry and not a DNS name. CA:TRUE
    // and keyCertSign let the same certificate act as the root that verifies it.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_key_usage, "digitalSignature,keyCertSign"}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
      // The certificate takes its own copy of the extension, so the one built here still has to be
      // freed.
      X509_add_ext(certificate, extension, -1);
      X509_EXTENSION_free(extension);
    }
    // The signature covers every field and extension set above, so signing comes last.
    X509_sign(certificate, key, EVP_sha256());
  }
  ~SelfSignedCertificate() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
  SelfSignedCertificate(const SelfSignedCertificate&) = delete;
  SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

  // Writes the certificate alone; the private key never leaves the process.
  void write_pem(const std::filesystem::path& path) const {
    FILE* file = std::fopen(path.c_str(), "w");
    PEM_write_X509(file, certificate);
    std::fclose(file);
  }
};

class HttpsGitServer {
 public:
  // Serves the repositories below `root` ("/<owner>/<repo>" is `root`/owner/repo).
  explicit HttpsGitServer(std::filesystem::path root, std::filesystem::path certificate_file)
      : root_(std::move(root)), certificate_file_(std::move(certificate_file)) {
    // The trust file exists before the constructor returns, so a client can be pointed at it
    // immediately.
    certificate_.write_pem(certificate_file_);
    server_ = std::make_unique<httplib::SSLServer>(certificate_.certificate, certificate_.key);
    // An answer's head and body go out in separate writes; without this the body waits for the
    // client's delayed acknowledgement, about 40 ms an answer.
    server_->set_tcp_nodelay(true);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      serve(request, response);
    };
    // Both methods share one handler because a fetch first GETs the references and then POSTs its
    // request for objects.
    server_->Get("/(.*)", handler);
    server_->Post("/(.*)", handler);
    // The port is bound before the thread starts, so base() is right once the constructor returns,
    // and early connections queue until accepting begins.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~HttpsGitServer() {
    // Held requests must be let go first: a handler still waiting would keep the listening thread
    // from finishing, and join() would hang.
    release();
    server_->stop();
    thread_.join();
  }
  HttpsGitServer(const HttpsGitServer&) = delete;
  HttpsGitServer& operator=(const HttpsGitServer&) = delete;

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  const std::filesystem::path& certificate_file() const { return certificate_file_; }
  // Reference advertisements served: one per fetch.
  int fetches() const { return fetches_.load(); }

  // While held, every request waits before it is served: a fetch that takes as long as the
  // test wants.
  void hold() {
    std::lock_guard lock(hold_mutex_);
    held_ = true;
  }
  void release() {
    {
      // The inner block drops the mutex before the notification, so woken requests can take it at
      // once.
      std::lock_guard lock(hold_mutex_);
      held_ = false;
    }
    hold_changed_.notify_all();
  }
  // Requests waiting while held.
  int waiting() const { return waiting_.load(); }

 private:
  void serve(const httplib::Request& request, httplib::Response& response) {
    {
      std::unique_lock lock(hold_mutex_);
      // Counted even when nothing is held, though then only for a moment. A test can poll
      // waiting() to learn that its request has arrived.
      ++waiting_;
      hold_changed_.wait(lock, [this] { return !held_; });
      --waiting_;
    }
    // Counted after the wait, so a held fetch does not show in fetches() until release(). The
    // POSTs that follow the advertisement are not counted.
    if (request.path.ends_with("/info/refs")) ++fetches_;
    platform::ProcessCommand command(system_git());
    command.arg("http-backend");
    command.env("GIT_PROJECT_ROOT", root_.string());
    // Without this, http-backend refuses repositories that lack the git-daemon-export-ok marker
    // file.
    command.env("GIT_HTTP_EXPORT_ALL", "1");
    // This and the next setting keep the machine's own Git configuration out of the tests.
    command.env("GIT_CONFIG_NOSYSTEM", "1");
    command.env("GIT_CONFIG_GLOBAL", "/dev/null");
    command.env("REQUEST_METHOD", request.method);
    command.env("PATH_INFO", request.path);
    std::string query;
    for (const auto& [key, value] : request.params) {
      if (!query.empty()) query += "&";
      query += key + "=" + value;
    }
    command.env("QUERY_STRING", query);
    command.env("CONTENT_TYPE", request.get_header_value("Content-Type"));
    command.env("CONTENT_LENGTH", std::to_string(request.body.size()));
    // Clients ask for a newer wire protocol through this header; a request without it passes an
    // empty value.
    command.env("GIT_PROTOCOL", request.get_header_value("Git-Protocol"));
    command.env("REMOTE_ADDR", "127.0.0.1");
    command.stdin(request.body);
    auto output = platform::run_owned_process(owner_, command);
    if (!output || output->exit_code != 0) {
      response.status = 500;
      return;
    }
    // CGI: header lines, an empty line, the body.
    const std::string& text = output->stdout;
    std::size_t end = text.find("\r\n\r\n");
    std::size_t skip = 4;
    if (end == std::string::npos) {
      end = text.find("\n\n");
      skip = 2;
    }
    if (end == std::string::npos) {
      response.status = 500;
      return;
    }
    std::string content_type = "application/octet-stream";
    std::size_t start = 0;
    while (start < end) {
      std::size_t line_end = text.find('\n', start);
      // The last header's newline lies past the end mark, so it is clamped. In "A: b\r\n\r\nX" the
      // end is 4 and the newline is at 5; the line becomes "A: b", start becomes 5 and the loop
      // stops.
      if (line_end == std::string::npos || line_end > end) line_end = end;
      std::string line = text.substr(start, line_end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      start = line_end + 1;
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (name == "Status") {
        // CGI reports the status as a header such as "404 Not Found", from which stoi takes 404.
        // Without one the server's default stands.
        response.status = std::stoi(value);
      } else if (name == "Content-Type") {
        // Held back because set_content() writes this header itself.
        content_type = value;
      } else {
        response.set_header(name, value);
      }
    }
    response.set_content(text.substr(end + skip), content_type);
  }

  std::filesystem::path root_;
  std::filesystem::path certificate_file_;
  SelfSignedCertificate certificate_;
  platform::ProcessOwner owner_ = platform::create_process_host();
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> fetches_{0};
  std::mutex hold_mutex_;
  std::condition_variable hold_changed_;
  bool held_ = false;
  std::atomic<int> waiting_{0};
};

}  // namespace corvane::source_providers::testing
