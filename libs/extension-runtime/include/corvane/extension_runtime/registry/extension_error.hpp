// The two error values of the extension registry: `PackageError`, the failure of reading and
// checking an extension package, and `ExtensionError`, the failure of every registry operation.
// Plain values; safe to copy across threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace corvane::extension_runtime {

enum class PackageErrorKind { package_io, invalid_package, invalid_manifest, invalid_wasm };

struct PackageError {
  PackageErrorKind kind = PackageErrorKind::invalid_package;
  std::string text;

  static PackageError io(std::string text) {
    return {PackageErrorKind::package_io, std::move(text)};
  }
  static PackageError invalid_package(std::string text) {
    return {PackageErrorKind::invalid_package, std::move(text)};
  }
  static PackageError invalid_manifest(std::string text) {
    return {PackageErrorKind::invalid_manifest, std::move(text)};
  }
  static PackageError invalid_wasm(std::string text) {
    return {PackageErrorKind::invalid_wasm, std::move(text)};
  }

  std::string_view code() const;
  // "<code>: <text>".
  std::string display() const;

  friend bool operator==(const PackageError&, const PackageError&) = default;
};

enum class ExtensionErrorCode {
  extension_io,
  extension_package_invalid,
  extension_state_invalid,
  extension_agent_required,
  extension_stale_revision,
  extension_not_found,
  extension_id_conflict,
  extension_permission_required,
  extension_preview_expired,
  // "registry.lock" stayed held by someone else for the whole bounded wait.
  extension_busy,
};

class ExtensionError {
 public:
  // `text` is the system's I/O error text.
  static ExtensionError io(std::string text);
  static ExtensionError package_invalid(PackageError error);
  static ExtensionError state_invalid(std::string message);
  static ExtensionError agent_required() {
    return ExtensionError(ExtensionErrorCode::extension_agent_required);
  }
  static ExtensionError stale_revision() {
    return ExtensionError(ExtensionErrorCode::extension_stale_revision);
  }
  static ExtensionError not_found() {
    return ExtensionError(ExtensionErrorCode::extension_not_found);
  }
  static ExtensionError id_conflict() {
    return ExtensionError(ExtensionErrorCode::extension_id_conflict);
  }
  static ExtensionError permission_required() {
    return ExtensionError(ExtensionErrorCode::extension_permission_required);
  }
  static ExtensionError preview_expired() {
    return ExtensionError(ExtensionErrorCode::extension_preview_expired);
  }
  static ExtensionError busy() { return ExtensionError(ExtensionErrorCode::extension_busy); }

  ExtensionErrorCode kind() const { return kind_; }
  // The public snake_case code, equal to the variant's name.
  std::string_view code() const;
  // The I/O text, or the state message; empty for the variants without payload.
  const std::string& message() const { return message_; }
  const std::optional<PackageError>& package_error() const { return package_; }
  // The file of Corvane's own that could not be read, written or understood, where it is one
  // (the registry), for the user to be told which file to look at.
  const std::optional<std::string>& path() const { return path_; }
  ExtensionError at(const std::filesystem::path& path) && {
    path_ = path.string();
    return std::move(*this);
  }
  std::string display() const;

  friend bool operator==(const ExtensionError&, const ExtensionError&) = default;

 private:
  explicit ExtensionError(ExtensionErrorCode kind) : kind_(kind) {}

  ExtensionErrorCode kind_;
  std::string message_;
  std::optional<PackageError> package_;
  std::optional<std::string> path_;
};

std::ostream& operator<<(std::ostream& out, const ExtensionError& error);
std::ostream& operator<<(std::ostream& out, const PackageError& error);

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits, high nibble first. Every
// package, Wasm and built-in hash of the registry is made with it.
std::string sha256_hex(std::string_view bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace corvane::extension_runtime
