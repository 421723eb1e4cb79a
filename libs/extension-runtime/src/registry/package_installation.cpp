/*
 * Installs an extension package in two steps. The preview reads and checks the package, then
 * returns its hashes, the registry revision and a token; the commit reads the package again and
 * goes on only if it still matches that preview. The lock is not held between the two, so the
 * revision is compared once more under the lock before anything is stored. The package folder is
 * put in place first and the registry is written last, so a new record is saved only when its
 * package is already there. A failed registry write undoes the folders this install made.
 */
#include "corvane/extension_runtime/registry/package_installation.hpp"

#include <cerrno>

#include "corvane/base/sha256.hpp"
#include "corvane/extension_runtime/registry/extension_loading.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/unique_fd.hpp"

namespace corvane::extension_runtime {
namespace {

ExtensionError io_error(const platform::FsError& error) {
  return ExtensionError::io(registry_io_text(error.code, error.message));
}

// Holds only when the source provider capability is the sole one listed. The preview check, the
// all-or-nothing grant and the trial run all depend on this answer.
bool is_source_manifest(const ExtensionManifest& manifest) {
  return manifest.capabilities.size() == 1 &&
         manifest.capabilities.front() == k_capability_source_provider;
}

// An empty string stands for a manifest without capabilities. The same value is stored in the
// record and compared by check_install_identity on a later install, so both must come from here.
std::string first_capability(const ExtensionManifest& manifest) {
  return manifest.capabilities.empty() ? std::string() : manifest.capabilities.front();
}

// The span borrows package.wasm: it must not be used after the package is moved from or destroyed.
std::span<const std::uint8_t> wasm_bytes(const ExtensionPackage& package) {
  return {reinterpret_cast<const std::uint8_t*>(package.wasm.data()), package.wasm.size()};
}

std::expected<ExtensionPackage, ExtensionError> read_package(std::string_view path) {
  auto package = read_extension_package(std::filesystem::path(std::string(path)));
  if (!package) return std::unexpected(ExtensionError::package_invalid(package.error()));
  return std::move(*package);
}

// Reads at most one byte past the size limit, so a huge file is not loaded whole. A file over the
// limit comes back longer than the limit and cannot compare equal to a package that keeps within
// it.
std::expected<std::string, ExtensionError> read_stored_package(const std::filesystem::path& path) {
  auto fd = platform::open_nofollow(path);
  if (!fd) return std::unexpected(ExtensionError::io(platform::os_error_text(fd.error().code)));
  auto bytes = platform::read_prefix_fd(fd->get(), k_package_size_limit + 1);
  if (!bytes) {
    return std::unexpected(ExtensionError::io(platform::os_error_text(bytes.error().code)));
  }
  return std::move(*bytes);
}

// Writes the package into a fresh staging folder beside the version folder and moves it into
// place, so the version folder is either absent or complete.
std::expected<void, ExtensionError> stage_version_folder(const std::filesystem::path& version_dir,
                                                         std::string_view package_bytes) {
  // The second test catches a root path: the parent of "/" is "/" itself, so has_parent_path alone
  // would let it through.
  if (!version_dir.has_parent_path() || version_dir.parent_path() == version_dir) {
    return std::unexpected(ExtensionError::state_invalid("package directory has no parent"));
  }
  const auto parent = version_dir.parent_path();
  if (auto made = platform::make_directories_durably(parent); !made) {
    return std::unexpected(io_error(made.error()));
  }
  // Staging inside the same parent keeps the later move a plain rename within one directory; a
  // rename cannot cross file systems.
  auto staging = platform::make_private_temp_directory(parent, k_install_folder_prefix);
  if (!staging) return std::unexpected(io_error(staging.error()));
  // For failures up to and including the rename, while the files are still under the staging name.
  // Once the rename has succeeded that name is gone, and the last step has to remove version_dir
  // instead.
  auto fail = [&](const platform::FsError& error) -> std::expected<void, ExtensionError> {
    (void)platform::remove_tree(*staging);
    return std::unexpected(io_error(error));
  };
  if (auto wrote = platform::create_new_file(*staging / k_package_file_name, package_bytes);
      !wrote) {
    return fail(wrote.error());
  }
  // The staging folder is synced before the rename and the parent after it: the first makes the
  // package's entry durable, the second the new folder name.
  if (auto synced = platform::sync_directory(*staging); !synced) return fail(synced.error());
  if (auto moved = platform::rename_no_replace(*staging, version_dir); !moved) {
    return fail(moved.error());
  }
  // The folder is already in place here, but the caller takes an error to mean that nothing was
  // installed and does not remove it itself, so it must go before returning.
  if (auto synced = platform::sync_directory(parent); !synced) {
    (void)platform::remove_tree(version_dir);
    return std::unexpected(io_error(synced.error()));
  }
  return {};
}

// The folders an install makes above its version folder: removed again, deepest first, when
// the install fails, so a refused install leaves nothing behind. Only folders that did not exist
// before are removed, and only while they are empty.
class CreatedParents {
 public:
  // Must be built before the folders are made, since it records what is missing now. With only /x
  // present, a version folder /x/p/a/1-h gives /x/p/a and then /x/p. The walk stops at the first
  // entry that exists, or at the root.
  explicit CreatedParents(const std::filesystem::path& version_dir) {
    for (auto dir = version_dir.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
      if (platform::inspect_entry(dir)) break;
      missing_.push_back(dir);
    }
  }
  void remove_empty() const {
    for (const auto& dir : missing_) (void)platform::remove_empty_directory(dir);
  }

 private:
  // Kept in the order found, deepest first. remove_empty relies on it: a parent is empty only
  // after its child has gone.
  std::vector<std::filesystem::path> missing_;
};

}  // namespace

// Ties a preview to the package content, the registry revision and the exact path text. The commit
// computes it again, so another spelling of the same path is refused as an expired preview.
std::string install_preview_token(std::string_view package_hash, std::uint64_t revision,
                                  std::string_view path_text) {
  base::Sha256 digest;
  digest.update(package_hash);
  std::uint8_t le[8];
  // Fixed little-endian order gives the same token on every machine: revision 258 becomes the
  // bytes 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(revision >> (8 * i));
  digest.update(std::span<const std::uint8_t>(le, 8));
  digest.update(path_text);
  return digest.finish_hex();
}

// Runs in the preview to report a conflict early, and again under the lock in
// install_extension_package, where the answer counts.
std::expected<void, ExtensionError> check_install_identity(const RegistryState& state,
                                                           const ExtensionManifest& manifest) {
  if (manifest.provider_id) {
    for (std::string_view reserved : k_reserved_provider_ids) {
      if (*manifest.provider_id == reserved) return std::unexpected(ExtensionError::id_conflict());
    }
  }
  const std::string capability = first_capability(manifest);
  // An id already in the registry may be installed over only as the same kind of extension with
  // the same agent and provider ids, and never when it is bundled.
  if (auto existing = state.records.find(manifest.id); existing != state.records.end()) {
    const ExtensionRecord& record = existing->second;
    if (record.bundled || record.capability != capability || record.agent_id != manifest.agent_id ||
        record.provider_id != manifest.provider_id) {
      return std::unexpected(ExtensionError::id_conflict());
    }
  }
  // The removed flag is not looked at, so a removed extension still holds its agent or provider id
  // against others.
  for (const auto& [id, record] : state.records) {
    if (id == manifest.id) continue;
    if (capability == k_capability_agent && record_capability_is_agent(record.capability) &&
        record.agent_id == manifest.agent_id) {
      return std::unexpected(ExtensionError::id_conflict());
    }
    if (capability == k_capability_source_provider && record.provider_id == manifest.provider_id) {
      return std::unexpected(ExtensionError::id_conflict());
    }
  }
  return {};
}

std::expected<InstallPreview, ExtensionError> registry_preview_install(
    const ExtensionRegistry& registry, std::string_view package_path,
    const SourceComponentCheck& source_check) {
  ExtensionPackage package = CORVANE_TRY(read_package(package_path));
  if (is_source_manifest(package.manifest)) {
    // Runs before the registry is locked, so a slow component check does not keep other operations
    // waiting.
    auto checked = source_check(package.manifest, wasm_bytes(package));
    if (!checked) {
      return std::unexpected(
          ExtensionError::package_invalid(PackageError::invalid_wasm(checked.error())));
    }
  }
  // The lock is released again before this returns. The revision copied into the preview is what
  // reveals a change made before the commit.
  RegistryState state =
      CORVANE_TRY(read_registry_locked(registry.extensions_dir(), k_registry_operation_lock_wait));
  CORVANE_TRY(check_install_identity(state, package.manifest));
  InstallPreview preview;
  // The token and the identity check need the package's fields, so both come before the moves
  // below.
  preview.token = install_preview_token(package.package_hash, state.revision, package_path);
  preview.manifest = std::move(package.manifest);
  preview.package_hash = std::move(package.package_hash);
  preview.wasm_hash = std::move(package.wasm_hash);
  preview.verified_publisher = false;
  preview.registry_revision = state.revision;
  return preview;
}

std::expected<ExtensionListing, ExtensionError> registry_commit_install(
    const ExtensionRegistry& registry, std::string_view package_path, const InstallPreview& preview,
    PermissionSet granted, const SourceTrialPreparer& source_trial) {
  // The file may have changed since the preview, so it is read and compared afresh instead of
  // relying on what the user was shown earlier.
  ExtensionPackage package = CORVANE_TRY(read_package(package_path));
  if (package.package_hash != preview.package_hash || package.wasm_hash != preview.wasm_hash ||
      !(package.manifest == preview.manifest)) {
    return std::unexpected(ExtensionError::preview_expired());
  }
  // Uses the revision from the preview, not the current one; whether the registry has moved on is
  // decided later, under the lock.
  if (install_preview_token(package.package_hash, preview.registry_revision, package_path) !=
      preview.token) {
    return std::unexpected(ExtensionError::preview_expired());
  }
  const PermissionSet requested = permission_set_from_manifest(package.manifest);
  if (!granted.is_subset_of(requested)) {
    return std::unexpected(ExtensionError::permission_required());
  }
  // A source provider cannot work with part of its grant, so it is all or nothing.
  if (is_source_manifest(package.manifest) && granted != requested) {
    return std::unexpected(ExtensionError::permission_required());
  }
  if (is_source_manifest(package.manifest)) {
    auto trial = source_trial(package.manifest, wasm_bytes(package), "/", granted);
    if (!trial) {
      return std::unexpected(
          ExtensionError::package_invalid(PackageError::invalid_wasm(trial.error())));
    }
  }
  return install_extension_package(registry.extensions_dir(),
                                   InstallRequest{preview, package, granted, requested}, registry);
}

std::expected<ExtensionListing, ExtensionError> install_extension_package(
    const std::filesystem::path& extensions_dir, const InstallRequest& request,
    const ExtensionRegistry& registry) {
  const ExtensionManifest& manifest = request.package.manifest;
  auto lock = CORVANE_TRY(lock_registry(extensions_dir, k_registry_operation_lock_wait));
  RegistryState state = CORVANE_TRY(read_registry_state(extensions_dir));
  // Nothing has been written yet. A preview made at revision 5 is refused if any change has since
  // made it 6.
  if (state.revision != request.preview.registry_revision) {
    return std::unexpected(ExtensionError::stale_revision());
  }
  CORVANE_TRY(check_install_identity(state, manifest));

  // Version 1.2.0 with Wasm hash ab12 goes into a folder named 1.2.0-ab12 under its id, so builds
  // that share a version but not their Wasm lie side by side.
  const auto version_dir = extensions_dir / k_packages_folder_name / manifest.id /
                           (manifest.version + "-" + request.package.wasm_hash);
  // Set only when this call made the folder. Undoing must not delete a folder that was there
  // before, which a stored record may still use.
  bool created = false;
  const CreatedParents parents(version_dir);
  if (auto status = platform::inspect_entry(version_dir); !status) {
    if (auto staged = stage_version_folder(version_dir, request.package.package_bytes); !staged) {
      parents.remove_empty();
      return std::unexpected(staged.error());
    }
    created = true;
  } else {
    const std::string existing =
        CORVANE_TRY(read_stored_package(version_dir / k_package_file_name));
    // Same id, version and Wasm, but other package bytes: never overwrite what is stored.
    if (existing != request.package.package_bytes) {
      return std::unexpected(ExtensionError::id_conflict());
    }
  }

  ExtensionRecord record;
  record.id = manifest.id;
  record.capability = first_capability(manifest);
  record.agent_id = manifest.agent_id;
  record.provider_id = manifest.provider_id;
  record.source_descriptor_json = manifest.source_descriptor_json;
  record.name = manifest.name;
  record.description = manifest.description;
  record.publisher = manifest.publisher;
  record.version = manifest.version;
  record.package_hash = request.package.package_hash;
  record.wasm_hash = request.package.wasm_hash;
  record.bundled = false;
  record.enabled = true;
  record.removed = false;
  record.permissions = request.granted;
  record.requested_permissions = request.requested;
  // Keeps one step back: after installing 1.0, 1.1 and 1.2 in turn, the last good version is 1.1.
  // Must be read before the new record replaces the old one.
  if (auto previous = state.records.find(manifest.id); previous != state.records.end()) {
    record.last_good_version = previous->second.version;
    record.last_good_hash = previous->second.wasm_hash;
    record.last_good_package_hash = previous->second.package_hash;
  }
  state.records.insert_or_assign(record.id, std::move(record));
  state.revision += 1;
  if (auto written = write_registry_state(extensions_dir, state); !written) {
    // The version folder goes first, because its parents can be removed only once they are empty.
    if (created) (void)platform::remove_tree(version_dir);
    parents.remove_empty();
    return std::unexpected(written.error());
  }
  ExtensionListing listing = build_extension_listing(registry, std::move(state));
  CORVANE_TRY(lock.unlock());
  return listing;
}

}  // namespace corvane::extension_runtime
