/*
 * Checks how the product identity, the account service configuration and its trust certificate are
 * read. Environment values are laid over the fields of a JSON document, and the resulting
 * configuration is then handed to the certificate loader, which reads the file it names. The
 * configuration tests pass a MapEnvironment, so variables set on the machine running them cannot
 * change the outcome. Certificate tests write real files into a TempDir that lives as long as the
 * test body.
 */
#include "corvane/bootstrap/configuration.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::bootstrap {
namespace configuration_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in this buffer with the name it chose, so the
    // pattern has to be a writable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "corvane-config-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal through its argument; the throwing one
    // could end the test program, since destructors are noexcept by default.
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Creates a file of exactly size bytes, all 'c', and hands the path back so that a call can be
// assigned straight to trust_certificate. The stream closes on return, so a reader called next
// finds every byte on disk.
fs::path write_file(const fs::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, 'c');
  return path;
}

TEST(ProductIdentity, ShippedDocumentReads) {
  auto identity = read_product_identity();
  ASSERT_TRUE(identity);
  // The extra parentheses are needed: the preprocessor splits macro arguments at commas inside
  // braces, but not inside parentheses.
  EXPECT_EQ(*identity, (ProductIdentity{"Corvane", "app.corvane.desktop"}));
  auto feedback = product_feedback_link();
  ASSERT_TRUE(feedback);
  EXPECT_TRUE(feedback->starts_with("mailto:"));
}

TEST(ProductIdentity, LoginIdentityNamesLinux) {
  auto fallback = product_identity_for_login(std::nullopt, "zh-CN");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, (LoginIdentity{"Corvane (linux)", "linux", "zh-CN"}));

  auto given = product_identity_for_login(std::string("  Work laptop "), "en");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->device_name, "  Work laptop ");
  EXPECT_EQ(given->platform, "linux");

  // An empty name counts as given. Only nullopt brings in the fallback built from the product name
  // and the platform.
  auto empty = product_identity_for_login(std::string(), "en");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->device_name, "");
}

TEST(ProductIdentity, EditedDocuments) {
  // Unknown members are tolerated here, nested ones included, and so is whitespace after the
  // closing brace: a space, then CR, LF and tab.
  EXPECT_TRUE(
      read_product_identity(R"({"displayName":"X","bundleIdentifier":"b","future":{"k":[1]}} )"
                            "\r\n\t"));
  // A repeated key is refused even when both values agree, and anything but whitespace after the
  // object is refused too, be it a second object or a stray letter.
  const char* broken[] = {
      R"({"displayName":"X"})",
      R"({"displayName":"X","displayName":"X","bundleIdentifier":"b"})",
      R"({"displayName":"X","bundleIdentifier":"b"}{})",
      R"({"displayName":"X","bundleIdentifier":"b"} x)",
      R"({"displayName":1,"bundleIdentifier":"b"})",
      R"(["X","b"])",
      "",
  };
  for (const char* document : broken) {
    auto identity = read_product_identity(document);
    ASSERT_FALSE(identity) << document;
    EXPECT_EQ(host_services::code(identity.error()), "account_invalid_response");
  }
}

TEST(AccountConfiguration, WithoutVariablesEqualsTheDocument) {
  MapEnvironment none;
  auto configuration = load_account_service_configuration(none);
  ASSERT_TRUE(configuration);
  EXPECT_TRUE(configuration->service_origin.starts_with("https://"));
  EXPECT_TRUE(configuration->website_origin.starts_with("https://"));
  EXPECT_TRUE(configuration->sync_origin.starts_with("https://"));
  EXPECT_EQ(configuration->trust_certificate, std::nullopt);

  // The result has two layers: the outer one tells whether loading failed, the inner one whether a
  // certificate is configured at all. No configured certificate is therefore a success holding
  // nullopt.
  auto certificate = load_trust_certificate(*configuration);
  ASSERT_TRUE(certificate);
  EXPECT_EQ(*certificate, std::nullopt);
}

TEST(AccountConfiguration, VariablesReplaceTheirFieldsUnchanged) {
  // Set values are taken verbatim: the blanks around the service origin stay, and an empty sync
  // origin replaces the document's instead of falling back to it. The certificate is a path, so a
  // byte that is not UTF-8 is allowed in it.
  MapEnvironment environment({{"CORVANE_ACCOUNT_SERVICE_ORIGIN", " https://127.0.0.1:8443 "},
                              {"CORVANE_ACCOUNT_WEBSITE_ORIGIN", "https://web.test"},
                              {"CORVANE_ACCOUNT_SYNC_ORIGIN", ""},
                              {"CORVANE_ACCOUNT_TRUST_CERTIFICATE", "/tmp/ca\xff.pem"}});
  auto configuration = load_account_service_configuration(environment);
  ASSERT_TRUE(configuration);
  EXPECT_EQ(configuration->service_origin, " https://127.0.0.1:8443 ");
  EXPECT_EQ(configuration->website_origin, "https://web.test");
  EXPECT_EQ(configuration->sync_origin, "");
  EXPECT_EQ(configuration->trust_certificate, fs::path("/tmp/ca\xff.pem"));
}

TEST(AccountConfiguration, NonUtf8OriginRefusesTheWholeLoad) {
  for (const char* variable : {"CORVANE_ACCOUNT_SERVICE_ORIGIN", "CORVANE_ACCOUNT_WEBSITE_ORIGIN",
                               "CORVANE_ACCOUNT_SYNC_ORIGIN"}) {
    MapEnvironment environment({{"CORVANE_ACCOUNT_SERVICE_ORIGIN", "https://ok.test"},
                                {"CORVANE_ACCOUNT_TRUST_CERTIFICATE", "/tmp/ca.pem"}});
    // The byte C3 opens a two-byte UTF-8 sequence, but '(' is no continuation byte. In the first
    // round set must overwrite the valid service origin; in the other two that origin stays valid
    // and the load still fails as a whole.
    environment.set(variable, "https://bad\xc3(.test");
    auto configuration = load_account_service_configuration(environment);
    ASSERT_FALSE(configuration) << variable;
    EXPECT_EQ(configuration.error(), AccountError::InvalidResponse);
  }
}

TEST(AccountConfiguration, DocumentRules) {
  MapEnvironment none;
  auto with_certificate = load_account_service_configuration(
      R"({"serviceOrigin":"https://a","websiteOrigin":"https://b","syncOrigin":"https://c",)"
      R"("trustCertificate":"/etc/ca.pem"})",
      none);
  ASSERT_TRUE(with_certificate);
  EXPECT_EQ(with_certificate->trust_certificate, fs::path("/etc/ca.pem"));
  // A null certificate is accepted, whereas a null origin is among the refused documents below.
  EXPECT_TRUE(load_account_service_configuration(
      R"({"serviceOrigin":"a","websiteOrigin":"b","syncOrigin":"c","trustCertificate":null})",
      none));

  // Stricter than the product identity: one unknown member is enough to refuse this document.
  const char* broken[] = {
      R"({"serviceOrigin":"a","websiteOrigin":"b","syncOrigin":"c","extra":1})",
      R"({"serviceOrigin":"a","serviceOrigin":"a","websiteOrigin":"b","syncOrigin":"c"})",
      R"({"serviceOrigin":"a","websiteOrigin":"b"})",
      R"({"serviceOrigin":"a","websiteOrigin":"b","syncOrigin":null})",
      R"({"serviceOrigin":"a","websiteOrigin":"b","syncOrigin":"c","trustCertificate":1})",
      R"({"serviceOrigin":"a","websiteOrigin":"b","syncOrigin":"c"} 1)",
      "[]",
  };
  for (const char* document : broken) {
    EXPECT_FALSE(load_account_service_configuration(document, none)) << document;
  }
}

TEST(AccountConfiguration, ExplicitConfigurationIgnoresTheEnvironment) {
  AccountServiceConfiguration given{"https://s", "https://w", "https://y", std::nullopt};
  MapEnvironment poisoned({{"CORVANE_ACCOUNT_SERVICE_ORIGIN", "\xff"}});
  auto effective = effective_account_service_configuration(given, poisoned);
  ASSERT_TRUE(effective);
  EXPECT_EQ(*effective, given);
  // With no explicit configuration the same environment makes the call fail, which proves that the
  // success above came from not consulting it.
  EXPECT_FALSE(effective_account_service_configuration(std::nullopt, poisoned));
}

TEST(TrustCertificate, LoadsUpToOneMebibyte) {
  TempDir dir;
  AccountServiceConfiguration configuration{"a", "b", "c", std::nullopt};

  // The limit is inclusive: 1024 * 1024 = 1048576 bytes load, and one byte more is refused
  // outright, not cut short.
  configuration.trust_certificate = write_file(dir.path() / "exact.pem", 1048576);
  auto exact = load_trust_certificate(configuration);
  ASSERT_TRUE(exact);
  ASSERT_TRUE(*exact);
  EXPECT_EQ((*exact)->size(), 1048576u);

  configuration.trust_certificate = write_file(dir.path() / "over.pem", 1048577);
  auto over = load_trust_certificate(configuration);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), AccountError::InvalidResponse);

  configuration.trust_certificate = write_file(dir.path() / "empty.pem", 0);
  auto empty = load_trust_certificate(configuration);
  ASSERT_TRUE(empty);
  // An empty file gives a present but empty string, distinct from the nullopt of no configured
  // certificate; the two stars unwrap both layers.
  EXPECT_EQ(**empty, "");

  // Once a path is configured, failing to read it is an error and never passes for having no
  // certificate. The directory below is treated the same way.
  configuration.trust_certificate = dir.path() / "missing.pem";
  EXPECT_FALSE(load_trust_certificate(configuration));

  configuration.trust_certificate = dir.path();
  EXPECT_FALSE(load_trust_certificate(configuration));
}

TEST(TrustCertificate, ComesFromTheEnvironmentVariable) {
  TempDir dir;
  auto path = write_file(dir.path() / "ca.pem", 10);
  MapEnvironment environment({{"CORVANE_ACCOUNT_TRUST_CERTIFICATE", path.string()}});
  auto configuration = load_account_service_configuration(environment);
  ASSERT_TRUE(configuration);
  auto bytes = load_trust_certificate(*configuration);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(**bytes, std::string(10, 'c'));
}

TEST(ProcessEnvironment, ReadsTheLiveEnvironment) {
  // Read-only: the test binary's PATH is always set, a made-up name never is.
  EXPECT_TRUE(ProcessEnvironment::instance().get("PATH"));
  EXPECT_FALSE(ProcessEnvironment::instance().get("CORVANE_TEST_SURELY_UNSET_VARIABLE"));
}

}  // namespace configuration_test
}  // namespace corvane::bootstrap
