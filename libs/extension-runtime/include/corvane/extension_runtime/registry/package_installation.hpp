// Installing or updating an extension from a package file, in two steps. The preview reads and
// checks the package and answers what the user is asked to confirm, bound by a token to the
// package's content, the registry revision and the path. The commit reads the package again,
// proves nothing changed since, stores it below "packages" and records it in the registry
// under "registry.lock". An update keeps the previous version's folder and remembers it as the
// last good version. The new extension runs from the next start.
//
// Blocking; call from worker threads. Several commits serialise on "registry.lock".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/packages/package_archive.hpp"
#include "corvane/extension_runtime/registry/registry_store.hpp"

namespace corvane::extension_runtime {

// The provider ids of the sources built into the application, which no package may claim.
inline constexpr std::array<std::string_view, 4> k_reserved_provider_ids = {
    "bundled-skills", "local-directory", "project-history", "agent-filesystem"};

inline constexpr std::string_view k_install_folder_prefix = ".install-";

struct InstallPreview {
  ExtensionManifest manifest;
  std::string package_hash;
  std::string wasm_hash;
  bool verified_publisher = false;
  std::string token;
  std::uint64_t registry_revision = 0;

  friend bool operator==(const InstallPreview&, const InstallPreview&) = default;
};

// Checks a source-provider component without running any of its code (its descriptor, its
// structure and its exports); the error is the failure's text. Packages are unsigned, so the
// preview, which comes before the user's grant, goes no further than this.
using SourceComponentCheck = std::function<base::MessageResult<void>(
    const ExtensionManifest& manifest, std::span<const std::uint8_t> wasm)>;

// Prepares a source-provider component once as a trial (identity and exports checked) and drops
// it; the error is the failure's text. It runs the component's code, with `permissions`.
using SourceTrialPreparer = std::function<base::MessageResult<void>(
    const ExtensionManifest& manifest, std::span<const std::uint8_t> wasm,
    const std::filesystem::path& home, PermissionSet permissions)>;

// Lower-case hex SHA-256 of the package hash text, the revision as 8 little-endian bytes and the
// path text.
std::string install_preview_token(std::string_view package_hash, std::uint64_t revision,
                                  std::string_view path_text);

// extension_id_conflict when the manifest's identity clashes with the registry.
std::expected<void, ExtensionError> check_install_identity(const RegistryState& state,
                                                           const ExtensionManifest& manifest);

std::expected<InstallPreview, ExtensionError> registry_preview_install(
    const ExtensionRegistry& registry, std::string_view package_path,
    const SourceComponentCheck& source_check);

// A source provider's trial runs here, once the grant is known and only with it, before anything
// is stored.
std::expected<ExtensionListing, ExtensionError> registry_commit_install(
    const ExtensionRegistry& registry, std::string_view package_path, const InstallPreview& preview,
    PermissionSet granted, const SourceTrialPreparer& source_trial);

struct InstallRequest {
  const InstallPreview& preview;
  const ExtensionPackage& package;
  PermissionSet granted;
  PermissionSet requested;
};

std::expected<ExtensionListing, ExtensionError> install_extension_package(
    const std::filesystem::path& extensions_dir, const InstallRequest& request,
    const ExtensionRegistry& registry);

}  // namespace corvane::extension_runtime
