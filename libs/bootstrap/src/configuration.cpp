/*
 * Turns the compiled-in product and account documents into the identity and service settings used
 * for sign-in. Parsing goes through read_document, which hands each member to a callback that
 * keeps the values it wants. For the account settings the document is read first, then environment
 * variables replace single fields. The trust certificate is only a path in these settings until
 * load_trust_certificate reads the file.
 */
#include "corvane/bootstrap/configuration.hpp"

#include <functional>
#include <set>

#include "corvane/base/utf8.hpp"
#include "corvane/bootstrap/embedded_documents.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/value.hpp"
#include "corvane/platform/fs/directory_walk.hpp"

namespace corvane::bootstrap {
namespace {

std::unexpected<AccountError> invalid_response() {
  return std::unexpected(AccountError::InvalidResponse);
}

// Reads the top-level object of a compiled-in document: `member` reads or skips each value. A
// key seen twice, or anything but whitespace after the object, fails the document.
bool read_document(std::string_view document,
                   const std::function<json::Status(json::Reader&, std::string_view)>& member) {
  json::Reader reader(document);
  std::set<std::string, std::less<>> seen;
  auto read =
      reader.read_object("a document", [&](json::Reader& r, std::string_view key) -> json::Status {
        // Tested before the value is read, so a repeated key fails the document rather than
        // replacing the first value.
        if (!seen.emplace(key).second) return json::fail("duplicate key");
        return member(r, key);
      });
  return read && reader.end();
}

}  // namespace

// Other keys are skipped, so the same document can carry more members, such as the one
// product_feedback_link reads. Both names must be present, though an empty string is accepted.
std::expected<ProductIdentity, AccountError> read_product_identity(std::string_view document) {
  std::optional<std::string> display_name;
  std::optional<std::string> bundle_identifier;
  bool read = read_document(document, [&](json::Reader& r, std::string_view key) -> json::Status {
    if (key == "displayName") {
      display_name = CORVANE_TRY(r.read_string());
    } else if (key == "bundleIdentifier") {
      bundle_identifier = CORVANE_TRY(r.read_string());
    } else {
      CORVANE_TRY(r.skip_value());
    }
    return {};
  });
  if (!read || !display_name || !bundle_identifier) return invalid_response();
  return ProductIdentity{std::move(*display_name), std::move(*bundle_identifier)};
}

std::expected<ProductIdentity, AccountError> read_product_identity() {
  return read_product_identity(embedded::k_product_identity);
}

std::expected<LoginIdentity, AccountError> product_identity_for_login(
    const std::optional<std::string>& device_name, std::string_view language) {
  auto identity = read_product_identity();
  if (!identity) return std::unexpected(identity.error());
  // A device name from the caller is used as it stands, even if empty. Otherwise a display name of
  // Example and a platform text of linux would give Example (linux).
  std::string name =
      device_name ? *device_name : identity->display_name + " (" + std::string(k_platform) + ")";
  return LoginIdentity{std::move(name), std::string(k_platform), std::string(language)};
}

// The link is optional: a document that fails to read, a missing member and an empty text all give
// no link instead of an error.
std::optional<std::string> product_feedback_link() {
  std::optional<std::string> feedback;
  bool read = read_document(embedded::k_product_identity,
                            [&](json::Reader& r, std::string_view key) -> json::Status {
                              if (key != "maintenance") return r.skip_value();
                              auto value = CORVANE_TRY(r.read_value());
                              if (const json::Value* link = value.find("feedback")) {
                                if (link->is_string()) feedback = link->as_string();
                              }
                              return {};
                            });
  if (!read || !feedback || feedback->empty()) return std::nullopt;
  return feedback;
}

// The document has to be complete on its own: a missing origin fails the load even when an
// environment variable would supply it.
std::expected<AccountServiceConfiguration, AccountError> load_account_service_configuration(
    std::string_view document, const EnvironmentView& environment) {
  std::optional<std::string> service;
  std::optional<std::string> website;
  std::optional<std::string> sync;
  std::optional<std::filesystem::path> certificate;
  bool read = read_document(document, [&](json::Reader& r, std::string_view key) -> json::Status {
    if (key == "serviceOrigin") {
      service = CORVANE_TRY(r.read_string());
    } else if (key == "websiteOrigin") {
      website = CORVANE_TRY(r.read_string());
    } else if (key == "syncOrigin") {
      sync = CORVANE_TRY(r.read_string());
    } else if (key == "trustCertificate") {
      // A null leaves the path unset, which load_trust_certificate later answers with no
      // certificate.
      if (!CORVANE_TRY(r.read_null()))
        certificate = std::filesystem::path(CORVANE_TRY(r.read_string()));
    } else {
      // Stricter than the product document, where unknown keys are skipped: a misspelt key here
      // fails the load instead of going unnoticed.
      return json::fail("unknown key");
    }
    return {};
  });
  if (!read || !service || !website || !sync) return invalid_response();
  AccountServiceConfiguration configuration{std::move(*service), std::move(*website),
                                            std::move(*sync), std::move(certificate)};

  const std::pair<std::string_view, std::string*> origins[] = {
      {k_service_origin_variable, &configuration.service_origin},
      {k_website_origin_variable, &configuration.website_origin},
      {k_sync_origin_variable, &configuration.sync_origin},
  };
  for (const auto& [variable, field] : origins) {
    // An unset variable keeps the document's value. One that is not UTF-8 fails the whole load
    // instead of falling back to the document.
    auto value = environment.get(variable);
    if (!value) continue;
    if (!base::is_valid_utf8(*value)) return invalid_response();
    *field = std::move(*value);
  }
  // Taken as a path without the UTF-8 test, since file names may hold other bytes.
  if (auto certificate = environment.get(k_trust_certificate_variable)) {
    configuration.trust_certificate = std::filesystem::path(std::move(*certificate));
  }
  return configuration;
}

std::expected<AccountServiceConfiguration, AccountError> load_account_service_configuration(
    const EnvironmentView& environment) {
  return load_account_service_configuration(embedded::k_account_configuration, environment);
}

std::expected<AccountServiceConfiguration, AccountError> effective_account_service_configuration(
    const std::optional<AccountServiceConfiguration>& explicit_configuration,
    const EnvironmentView& environment) {
  // An explicit configuration wins as a whole; neither the document nor the environment fills in
  // its fields.
  if (explicit_configuration) return *explicit_configuration;
  return load_account_service_configuration(environment);
}

// An empty result means that no certificate is configured. A configured file that cannot be opened
// or read is an error, so a wrong path is not mistaken for none. The bytes are returned without
// being parsed.
std::expected<std::optional<std::string>, AccountError> load_trust_certificate(
    const AccountServiceConfiguration& configuration) {
  if (!configuration.trust_certificate) return std::optional<std::string>();
  auto file = platform::open_for_reading(*configuration.trust_certificate);
  if (!file) return invalid_response();
  // A file past the limit is refused, not read whole.
  auto bytes = platform::read_all_fd(file->get(), k_trust_certificate_limit);
  if (!bytes) return invalid_response();
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace corvane::bootstrap
