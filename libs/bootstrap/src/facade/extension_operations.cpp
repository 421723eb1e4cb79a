// The extensions page's operations and the window's presentation context.
#include "corvane/base/try.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/extension_runtime/registry/host_loading.hpp"
#include "corvane/extension_runtime/registry/registry_operations.hpp"
#include "corvane/persistence/catalog/usage_queries.hpp"
#include "corvane/source_providers/scan/local_path.hpp"
#include "facade/passed_on.hpp"

namespace corvane::bootstrap {
namespace {

namespace ext = extension_runtime;

// Serves the calls that answer with a listing; it files their failures under the extension
// category and leaves a success as it is.
std::expected<ext::ExtensionListing, ServiceError> from_registry(
    std::expected<ext::ExtensionListing, ext::ExtensionError> result) {
  return passed_on<ServiceError::Extension>(std::move(result));
}

}  // namespace

// Joins the registry's listing with usage counts from the store and the diagnostics held by the
// runtime. There is no partial answer: if the listing or either count fails, the whole snapshot
// fails. It takes no lease of its own, so `change_extensions` can call it while holding one.
std::expected<ExtensionSnapshot, ServiceError> DesktopRuntime::extension_snapshot() const {
  ExtensionSnapshot snapshot =
      CORVANE_TRY(from_registry(ext::load_extension_listing(*members_.extensions)));
  // What runs in this process, not what the registry says would run at the next start.
  snapshot.active_ids = members_.active_extension_ids;
  auto agents = persistence::count_agent_usage(*members_.store);
  if (!agents) return std::unexpected(ServiceError::Store{std::move(agents.error())});
  snapshot.relationship_counts = std::move(*agents);
  auto providers = persistence::count_provider_usage(*members_.store);
  if (!providers) return std::unexpected(ServiceError::Store{std::move(providers.error())});
  snapshot.source_relationship_counts = std::move(*providers);
  // A later diagnostic of the same extension wins; one for an unregistered extension is dropped.
  for (const auto& diagnostic : members_.extension_diagnostics) {
    // Diagnostics are applied in order and each overwrites the message before it: with "a" and
    // then "b" for one extension, its record ends with "b". The inner loop stops at the first
    // record with a matching id.
    for (auto& record : snapshot.records) {
      if (record.id == diagnostic.subject) {
        record.diagnostic = diagnostic.message;
        break;
      }
    }
  }
  return snapshot;
}

// The shared path of every registry change: lease, change, fresh snapshot. `change` must return a
// listing or an extension error, as `from_registry` expects. It runs once at most, and not at all
// when the lease is refused. The lease is held until the snapshot has been read.
template <typename Change>
std::expected<ExtensionChangeResult, ServiceError> DesktopRuntime::change_extensions(
    Change change) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  // A refused change returns here with its error. The listing of a successful one is dropped,
  // since the snapshot below reads it again together with the counts.
  CORVANE_TRY(from_registry(change()));
  // The registry has made the change: a view that cannot be read now does not undo it, so it is
  // not reported as a failure.
  auto snapshot = extension_snapshot();
  // An empty result therefore means that the change was made but there is no view to show; callers
  // must not take it for a failure.
  if (!snapshot) return ExtensionChangeResult{};
  return ExtensionChangeResult{std::move(*snapshot)};
}

std::expected<ExtensionChangeResult, ServiceError> DesktopRuntime::grant_extension(
    const std::string& extension_id, ext::PermissionSet granted,
    std::uint64_t expected_revision) const {
  // The callback captures by reference and moves `granted` away, which holds only because
  // `change_extensions` calls it at most once and before returning.
  return change_extensions([&] {
    return ext::registry_grant(*members_.extensions, extension_id, std::move(granted),
                               expected_revision);
  });
}

std::expected<ExtensionChangeResult, ServiceError> DesktopRuntime::remove_extension(
    const std::string& extension_id, std::uint64_t expected_revision) const {
  return change_extensions(
      [&] { return ext::registry_remove(*members_.extensions, extension_id, expected_revision); });
}

std::expected<ExtensionChangeResult, ServiceError> DesktopRuntime::set_extension_enabled(
    const std::string& extension_id, bool enabled, std::uint64_t expected_revision) const {
  // This changes the registry's record, while `active_ids` in the returned snapshot still tells
  // what runs in this process, so the two can differ after a successful call.
  return change_extensions([&] {
    return ext::registry_set_enabled(*members_.extensions, extension_id, enabled,
                                     expected_revision);
  });
}

std::expected<ExtensionChangeResult, ServiceError> DesktopRuntime::restore_bundled_extension(
    const std::string& extension_id, std::uint64_t expected_revision) const {
  return change_extensions([&] {
    return ext::registry_restore_bundled(*members_.extensions, extension_id, expected_revision);
  });
}

// Runs without a lease and outside `change_extensions`, as it yields a preview and no new
// snapshot. The caller hands that preview back to `commit_extension_install`.
std::expected<ext::InstallPreview, ServiceError> DesktopRuntime::preview_extension_install(
    const std::string& package_path) const {
  auto preview = ext::registry_preview_install(*members_.extensions, package_path,
                                               ext::source_component_check());
  // Wrapped by hand because `from_registry` accepts listings only.
  if (!preview) return std::unexpected(ServiceError::Extension{std::move(preview.error())});
  return std::move(*preview);
}

std::expected<ExtensionChangeResult, ServiceError> DesktopRuntime::commit_extension_install(
    const std::string& package_path, const ext::InstallPreview& preview,
    ext::PermissionSet granted) const {
  // Unlike the other changes, this one carries no expected revision; the registry receives the
  // earlier preview along with the package path. `granted` is moved, so the callback can run only
  // once.
  return change_extensions([&] {
    return ext::registry_commit_install(*members_.extensions, package_path, preview,
                                        std::move(granted), ext::source_trial_preparer());
  });
}

PresentationContext DesktopRuntime::desktop_presentation_context() const {
  return {std::string(k_presentation_platform),
          source_providers::display_path(members_.home_folder)};
}

}  // namespace corvane::bootstrap
