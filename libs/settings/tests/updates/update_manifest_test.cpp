// The update manifest fetched from a loopback HTTPS server whose certificate is made for the
// test and trusted by it alone: a current and a newer version, the array form, malformed and
// oversized documents, other statuses, redirects, untrusted and unreachable servers.
#include "corvane/settings/updates/update_manifest.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "../support/settings_world.hpp"
#include "corvane/settings/updates/update_check.hpp"

namespace corvane::settings {
namespace update_manifest_test {

namespace fs = std::filesystem;

// A self-signed certificate for 127.0.0.1 and its key, written as PEM files.
struct TestCertificate {
  fs::path certificate;
  fs::path key;
};

// Builds the certificate in memory, signs it with its own key and writes both into the folder.
// Each failure that is checked throws, which fails the test during set-up; the smart pointers
// release the OpenSSL objects on those paths too.
TestCertificate make_certificate(const fs::path& folder) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!key || !cert) throw std::runtime_error("no key");
  // The field counts from zero, so 2 means X.509 version 3, the version that allows the extensions
  // added below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from one hour ago until 24 hours from now, so a certificate made moments before the
  // handshake is already in force.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  // This points into the certificate, so adding an entry changes the certificate itself and the
  // name must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Subject and issuer are the same name, which together with signing by its own key makes the
  // certificate self-signed.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  // The client connects to an IP address, so the alternative name must be an IP entry for the host
  // check to match. The CA flag and the certificate-signing usage let the same certificate act as
  // the trust root that vouches for itself.
  for (const auto& [nid, value] : std::vector<std::pair<int, const char*>>{
           {NID_subject_alt_name, "IP:127.0.0.1"},
           {NID_basic_constraints, "critical,CA:TRUE"},
           {NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) throw std::runtime_error("no extension");
    // The certificate takes a copy, so the extension made in this round is still freed here.
    X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above; a later change would invalidate it.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("no sign");

  TestCertificate out{folder / "server.pem", folder / "server.key"};
  // The files are closed, and so flushed, when these pointers go out of scope on return, before
  // the server opens them by path. A failed fopen leaves a null pointer, for which fclose is not
  // called.
  std::unique_ptr<FILE, decltype(&fclose)> cert_file(fopen(out.certificate.c_str(), "w"), &fclose);
  std::unique_ptr<FILE, decltype(&fclose)> key_file(fopen(out.key.c_str(), "w"), &fclose);
  if (!cert_file || !key_file) throw std::runtime_error("no files");
  PEM_write_X509(cert_file.get(), cert.get());
  // No cipher and no passphrase are given, so the key is written unencrypted and the server can
  // load it without asking.
  PEM_write_PrivateKey(key_file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return out;
}

// A port on the loopback interface that nothing listens on.
int closed_port() {
  // The port in the address stays zero, so bind lets the system choose a free one and getsockname
  // reads it back. The socket never listens and is closed before the number is returned.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Gives each test its own folder, certificate and HTTPS server. The tests choose a server
// behaviour by path prefix, and every route ends in the same manifest path that the address
// function appends.
class UpdateManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    certificate_ = make_certificate(folder_.path());
    server_ = std::make_unique<httplib::SSLServer>(certificate_.certificate.c_str(),
                                                   certificate_.key.c_str());
    // False when the certificate or key could not be loaded. The assertion then ends set-up before
    // a thread exists, and gtest still runs TearDown.
    ASSERT_TRUE(server_->is_valid());
    serve("/current", R"({"version":"0.1.0"})");
    serve("/newer", R"({"version":"0.2.0"})");
    serve("/array", R"(["0.2.0"])");
    serve("/spaced", "  {\"version\" : \"0.2.0\"}\n\t ");
    serve("/not-json", "<html>moved</html>");
    serve("/extra-key", R"({"version":"0.2.0","notes":"x"})");
    serve("/duplicate-key", R"({"version":"0.2.0","version":"0.3.0"})");
    serve("/not-text", R"({"version":2})");
    serve("/prefixed", R"({"version":"v0.2.0"})");
    serve("/trailing", R"({"version":"0.2.0"} 1)");
    serve("/empty-array", R"([])");
    serve("/missing", R"({"v":"0.2.0"})");
    const std::string manifest = R"({"version":"0.2.0"})";
    // The manifest is 19 bytes, so 4077 spaces bring it to 4096 and the next route, with 4078, to
    // 4097. Trailing spaces are valid around JSON, so only the size separates the two.
    serve("/at-cap", manifest + std::string(4096 - manifest.size(), ' '));
    serve("/over-cap", manifest + std::string(4097 - manifest.size(), ' '));
    server_->Get(
        "/streamed/desktop/latest.json", [](const httplib::Request&, httplib::Response& response) {
          // A chunked answer carries no Content-Length, so the client cannot learn the size from
          // the headers. The offset is the number of bytes sent so far: 18 in the first chunk,
          // then 512 at a time until it passes 20000, which ends the body at 20498 bytes.
          response.set_chunked_content_provider("application/json", [](size_t offset,
                                                                       httplib::DataSink& sink) {
            if (offset > 20000) {
              sink.done();
              return true;
            }
            const std::string chunk = offset == 0 ? R"({"version":"0.2.0")" : std::string(512, ' ');
            sink.write(chunk.data(), chunk.size());
            return true;
          });
        });
    // The body is a good manifest, so the status alone has to make the fetch fail.
    server_->Get("/gone/desktop/latest.json", [](const httplib::Request&, httplib::Response& r) {
      r.status = 404;
      r.set_content(R"({"version":"0.2.0"})", "application/json");
    });
    // The target serves a valid manifest, so a client that followed the redirect would return a
    // version. The address is built when a request arrives, because the port is not yet known when
    // the handler is registered.
    server_->Get("/moved/desktop/latest.json",
                 [this](const httplib::Request&, httplib::Response& r) {
                   r.set_redirect(origin() + "/newer/desktop/latest.json");
                 });
    server_->Get("/insecure/desktop/latest.json", [this](const httplib::Request&,
                                                         httplib::Response& r) {
      r.set_redirect("http://127.0.0.1:" + std::to_string(port_) + "/newer/desktop/latest.json");
    });
    // Binding before the thread starts makes the port known to the tests and to the redirect
    // handlers before any request is served.
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // This call blocks until the server is stopped, hence the separate thread.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits for the listening loop; connections made before it starts are queued anyway.
    for (int i = 0; i < 2000 && !server_->is_running(); ++i) {
      // At most 2000 waits of 5 ms, about ten seconds, so a server that does not start cannot hang
      // the test here.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The stop must come before the join, since the thread ends only when the listening loop does.
  // Both checks cover a set-up that ended early.
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  // The handler keeps its own copy of the body, because it runs long after this call has returned.
  void serve(const std::string& prefix, std::string body) {
    server_->Get(prefix + "/desktop/latest.json",
                 [body](const httplib::Request&, httplib::Response& response) {
                   response.set_content(body, "application/json");
                 });
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // Fetches with the test certificate as the trusted one, so a missing answer comes from the route
  // under test rather than from a refused handshake.
  std::optional<std::string> fetch(const std::string& prefix) const {
    ManifestFetchOptions options;
    options.trust_certificate = certificate_.certificate;
    return fetch_update_manifest(update_manifest_address(origin() + prefix), options);
  }

  // Members are destroyed in reverse order, so the folder with the PEM files outlives the server
  // that was started from them.
  testing::TempFolder folder_;
  TestCertificate certificate_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST(UpdateManifestAddress, IsTheDesktopManifestOfTheWebSite) {
  EXPECT_EQ(update_manifest_address("https://corvane.app"),
            "https://corvane.app/desktop/latest.json");
  // A final slash on the site address must not produce a double slash.
  EXPECT_EQ(update_manifest_address("https://corvane.app/"),
            "https://corvane.app/desktop/latest.json");
}

TEST_F(UpdateManifestTest, AnswersTheRunningAndANewerVersion) {
  auto current = check_for_update("0.1.0", [&] { return fetch("/current"); });
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->status, UpdateStatus::up_to_date);
  auto newer = check_for_update("0.1.0", [&] { return fetch("/newer"); });
  ASSERT_TRUE(newer.has_value());
  EXPECT_EQ(newer->status, UpdateStatus::update_available);
  EXPECT_EQ(newer->latest_version, "0.2.0");
  for (const char* prefix : {"/array", "/spaced", "/at-cap"}) {
    EXPECT_EQ(fetch(prefix), "0.2.0") << prefix;
  }
}

TEST_F(UpdateManifestTest, AnythingButExactlyOneVersionTextIsNoManifest) {
  // Covers malformed content, oversized bodies, error statuses and redirects alike: the caller
  // gets no value and no reason. The last prefix has no route, so the server itself answers 404.
  for (const char* prefix :
       {"/not-json", "/extra-key", "/duplicate-key", "/not-text", "/trailing", "/empty-array",
        "/missing", "/over-cap", "/streamed", "/gone", "/moved", "/insecure", "/no-such-path"}) {
    EXPECT_EQ(fetch(prefix), std::nullopt) << prefix;
  }
  // A manifest whose version is no semantic version fails the check.
  auto prefixed = check_for_update("0.1.0", [&] { return fetch("/prefixed"); });
  ASSERT_FALSE(prefixed.has_value());
  EXPECT_EQ(prefixed.error().code(), "update_check_failed");
}

TEST_F(UpdateManifestTest, OnlyATrustedServerOverHttpsIsAsked) {
  // The test's certificate is no authority of the system.
  EXPECT_EQ(fetch_update_manifest(update_manifest_address(origin() + "/newer")), std::nullopt);
  // The certificate is trusted from here on, so the remaining failures come from the plain-HTTP
  // address and the closed port, not from trust.
  ManifestFetchOptions options;
  options.trust_certificate = certificate_.certificate;
  EXPECT_EQ(
      fetch_update_manifest(
          "http://127.0.0.1:" + std::to_string(port_) + "/newer/desktop/latest.json", options),
      std::nullopt);
  const std::string unreachable =
      "https://127.0.0.1:" + std::to_string(closed_port()) + "/desktop/latest.json";
  EXPECT_EQ(fetch_update_manifest(unreachable, options), std::nullopt);
  // The missing manifest becomes the same error code as a version that does not parse.
  auto failed =
      check_for_update("0.1.0", [&] { return fetch_update_manifest(unreachable, options); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "update_check_failed");
}

TEST(VersionManifest, ReadsOnlyTheOneVersionKey) {
  EXPECT_EQ(read_version_manifest(R"({"version":"1.4.0"})"), "1.4.0");
  EXPECT_EQ(read_version_manifest(R"(["1.4.0"])"), "1.4.0");
  // A bare string, a second array element and a second document after a valid one are all refused,
  // as are null and empty input.
  for (std::string_view bad : {R"("1.4.0")", R"(["1.4.0","x"])", R"({})", "null", "",
                               R"({"version":null})", R"({"version":"1.4.0"}{})"}) {
    EXPECT_EQ(read_version_manifest(bad), std::nullopt) << bad;
  }
}

}  // namespace update_manifest_test
}  // namespace corvane::settings
