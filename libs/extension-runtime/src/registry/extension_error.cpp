/*
 * Turns package and registry errors into codes and display texts, and offers SHA-256 as hex for
 * text and for raw bytes. An ExtensionError is made by a factory that sets its kind and then fills
 * in either the message or the wrapped package error; display reads back the part that fits the
 * kind. The stream operators print the same text as display.
 */
#include "corvane/extension_runtime/registry/extension_error.hpp"

#include "corvane/base/sha256.hpp"

namespace corvane::extension_runtime {

std::string_view PackageError::code() const {
  switch (kind) {
    case PackageErrorKind::package_io:
      return "package_io";
    case PackageErrorKind::invalid_package:
      return "invalid_package";
    case PackageErrorKind::invalid_manifest:
      return "invalid_manifest";
    case PackageErrorKind::invalid_wasm:
      return "invalid_wasm";
  }
  // Reached for a value that has no case above. The switch has no default, which lets compilers
  // warn when an enumerator is left out.
  return "invalid_package";
}

std::string PackageError::display() const { return std::string(code()) + ": " + text; }

ExtensionError ExtensionError::io(std::string text) {
  ExtensionError error(ExtensionErrorCode::extension_io);
  error.message_ = std::move(text);
  return error;
}

// The package error is kept whole and not flattened to text, so that display can nest it: an
// invalid manifest with the text "no id" shows as "extension_package: invalid_manifest: no id".
ExtensionError ExtensionError::package_invalid(PackageError package) {
  ExtensionError error(ExtensionErrorCode::extension_package_invalid);
  error.package_ = std::move(package);
  return error;
}

ExtensionError ExtensionError::state_invalid(std::string message) {
  ExtensionError error(ExtensionErrorCode::extension_state_invalid);
  error.message_ = std::move(message);
  return error;
}

std::string_view ExtensionError::code() const {
  switch (kind_) {
    case ExtensionErrorCode::extension_io:
      return "extension_io";
    case ExtensionErrorCode::extension_package_invalid:
      return "extension_package_invalid";
    case ExtensionErrorCode::extension_state_invalid:
      return "extension_state_invalid";
    case ExtensionErrorCode::extension_agent_required:
      return "extension_agent_required";
    case ExtensionErrorCode::extension_stale_revision:
      return "extension_stale_revision";
    case ExtensionErrorCode::extension_not_found:
      return "extension_not_found";
    case ExtensionErrorCode::extension_id_conflict:
      return "extension_id_conflict";
    case ExtensionErrorCode::extension_permission_required:
      return "extension_permission_required";
    case ExtensionErrorCode::extension_preview_expired:
      return "extension_preview_expired";
    case ExtensionErrorCode::extension_busy:
      return "extension_busy";
  }
  return "extension_io";
}

std::string ExtensionError::display() const {
  switch (kind_) {
    case ExtensionErrorCode::extension_io:
      return "extension_io: " + message_;
    case ExtensionErrorCode::extension_package_invalid:
      // The display prefix is shorter than the code on purpose: callers show it as it stands.
      return "extension_package: " + (package_ ? package_->display() : std::string());
    case ExtensionErrorCode::extension_state_invalid:
      return "extension_state_invalid: " + message_;
    // The other kinds show no message, so their display text equals their code, such as
    // "extension_busy".
    default:
      return std::string(code());
  }
}

std::ostream& operator<<(std::ostream& out, const ExtensionError& error) {
  return out << error.display();
}

std::ostream& operator<<(std::ostream& out, const PackageError& error) {
  return out << error.display();
}

std::string sha256_hex(std::string_view bytes) { return base::sha256_hex(bytes); }

// Views the same bytes as characters without copying them, so both overloads give the same hash
// for the same bytes.
std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace corvane::extension_runtime
