// The product identity and the account service configuration: two small JSON documents
// compiled into the program, the second with environment overrides.
//
// Every failure here is the account error "account_invalid_response"; the cause is not
// reported further. The documents are read anew on every call and the environment is read on
// every load, so a change of the environment is seen by the next load. All functions are
// reentrant.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/bootstrap/environment.hpp"
#include "corvane/host_services/account/account_error.hpp"

namespace corvane::bootstrap {

using host_services::AccountError;

// What the back end reads of the product identity document.
struct ProductIdentity {
  std::string display_name;
  // Names the credential service of the signed-in session.
  std::string bundle_identifier;

  friend bool operator==(const ProductIdentity&, const ProductIdentity&) = default;
};

// The device identity that a sign-in sends with its start request.
struct LoginIdentity {
  std::string device_name;
  std::string platform;
  std::string language;

  friend bool operator==(const LoginIdentity&, const LoginIdentity&) = default;
};

// The platform text the product reports for itself.
inline constexpr std::string_view k_platform = "linux";

std::expected<ProductIdentity, AccountError> read_product_identity();
// The same rules applied to another document text (a build whose document was edited).
std::expected<ProductIdentity, AccountError> read_product_identity(std::string_view document);

// The device name the user gave, unchanged (also when empty), else "<display name> (linux)".
std::expected<LoginIdentity, AccountError> product_identity_for_login(
    const std::optional<std::string>& device_name, std::string_view language);

// The feedback link of the maintenance page, from the compiled-in document; nullopt when the
// build has none.
std::optional<std::string> product_feedback_link();

struct AccountServiceConfiguration {
  std::string service_origin;
  std::string website_origin;
  std::string sync_origin;
  // A PEM certificate file that the HTTPS clients trust besides the system's roots.
  std::optional<std::filesystem::path> trust_certificate;

  friend bool operator==(const AccountServiceConfiguration&,
                         const AccountServiceConfiguration&) = default;
};

inline constexpr std::string_view k_service_origin_variable = "CORVANE_ACCOUNT_SERVICE_ORIGIN";
inline constexpr std::string_view k_website_origin_variable = "CORVANE_ACCOUNT_WEBSITE_ORIGIN";
inline constexpr std::string_view k_sync_origin_variable = "CORVANE_ACCOUNT_SYNC_ORIGIN";
inline constexpr std::string_view k_trust_certificate_variable =
    "CORVANE_ACCOUNT_TRUST_CERTIFICATE";

// The largest trust certificate file that is loaded: 1 MiB.
inline constexpr std::size_t k_trust_certificate_limit = 1048576;

// The compiled-in document with the overrides of `environment` applied.
std::expected<AccountServiceConfiguration, AccountError> load_account_service_configuration(
    const EnvironmentView& environment = ProcessEnvironment::instance());
// The same rules applied to another document text.
std::expected<AccountServiceConfiguration, AccountError> load_account_service_configuration(
    std::string_view document, const EnvironmentView& environment);

// The configuration an account operation uses: a copy of `explicit_configuration` when the
// runtime was built with one (the environment is then not consulted), else a fresh load.
std::expected<AccountServiceConfiguration, AccountError> effective_account_service_configuration(
    const std::optional<AccountServiceConfiguration>& explicit_configuration,
    const EnvironmentView& environment = ProcessEnvironment::instance());

// The bytes of the trust certificate file, or nullopt when none is configured.
std::expected<std::optional<std::string>, AccountError> load_trust_certificate(
    const AccountServiceConfiguration& configuration);

}  // namespace corvane::bootstrap
