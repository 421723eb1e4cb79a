#include "corvane/bootstrap/configuration.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "corvane/base/utf8.hpp"
#include "corvane/bootstrap/embedded_documents.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::bootstrap {
namespace {

std::unexpected<AccountError> invalid_response() {
  return std::unexpected(AccountError::InvalidResponse);
}

// One object read strictly: a repeated key anywhere, or anything but whitespace after it,
// refuses the whole document.
std::optional<json::Object> read_document_object(std::string_view document) {
  auto value = json::parse_value(document, json::ValueOptions::strict());
  if (!value || !value->is_object()) return std::nullopt;
  return value->as_object();
}

const std::string* text_member(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value ? value->if_string() : nullptr;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<ProductIdentity, AccountError> read_product_identity(std::string_view document) {
  auto object = read_document_object(document);
  if (!object) return invalid_response();
  const std::string* display_name = text_member(*object, "displayName");
  const std::string* bundle_identifier = text_member(*object, "bundleIdentifier");
  if (!display_name || !bundle_identifier) return invalid_response();
  return ProductIdentity{*display_name, *bundle_identifier};
}

std::expected<ProductIdentity, AccountError> read_product_identity() {
  return read_product_identity(embedded::k_product_identity);
}

std::expected<LoginIdentity, AccountError> product_identity_for_login(
    const std::optional<std::string>& device_name, std::string_view language) {
  auto identity = read_product_identity();
  if (!identity) return std::unexpected(identity.error());
  std::string name =
      device_name ? *device_name : identity->display_name + " (" + std::string(k_platform) + ")";
  return LoginIdentity{std::move(name), std::string(k_platform), std::string(language)};
}

std::optional<std::string> product_feedback_link() {
  auto object = read_document_object(embedded::k_product_identity);
  if (!object) return std::nullopt;
  const json::Value* maintenance = object->find("maintenance");
  if (!maintenance || !maintenance->is_object()) return std::nullopt;
  const std::string* feedback = text_member(maintenance->as_object(), "feedback");
  if (!feedback || feedback->empty()) return std::nullopt;
  return *feedback;
}

std::expected<AccountServiceConfiguration, AccountError> load_account_service_configuration(
    std::string_view document, const EnvironmentView& environment) {
  auto object = read_document_object(document);
  if (!object) return invalid_response();
  for (const auto& member : *object) {
    if (member.key != "serviceOrigin" && member.key != "websiteOrigin" &&
        member.key != "syncOrigin" && member.key != "trustCertificate") {
      return invalid_response();
    }
  }
  const std::string* service = text_member(*object, "serviceOrigin");
  const std::string* website = text_member(*object, "websiteOrigin");
  const std::string* sync = text_member(*object, "syncOrigin");
  if (!service || !website || !sync) return invalid_response();
  AccountServiceConfiguration configuration{*service, *website, *sync, std::nullopt};
  if (const json::Value* certificate = object->find("trustCertificate")) {
    if (certificate->is_string()) {
      configuration.trust_certificate = std::filesystem::path(certificate->as_string());
    } else if (!certificate->is_null()) {
      return invalid_response();
    }
  }

  const std::pair<std::string_view, std::string*> origins[] = {
      {k_service_origin_variable, &configuration.service_origin},
      {k_website_origin_variable, &configuration.website_origin},
      {k_sync_origin_variable, &configuration.sync_origin},
  };
  for (const auto& [variable, field] : origins) {
    auto value = environment.get(variable);
    if (!value) continue;
    if (!base::is_valid_utf8(*value)) return invalid_response();
    *field = std::move(*value);
  }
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
  if (explicit_configuration) return *explicit_configuration;
  return load_account_service_configuration(environment);
}

std::expected<std::optional<std::string>, AccountError> load_trust_certificate(
    const AccountServiceConfiguration& configuration) {
  if (!configuration.trust_certificate) return std::optional<std::string>();
  FileDescriptor file(::open(configuration.trust_certificate->c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return invalid_response();

  // One byte more than the limit tells an oversized file from one of exactly the limit.
  std::string bytes(k_trust_certificate_limit + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t count = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      return invalid_response();
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (filled > k_trust_certificate_limit) return invalid_response();
  bytes.resize(filled);
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace corvane::bootstrap
