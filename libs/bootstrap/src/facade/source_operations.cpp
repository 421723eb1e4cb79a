// The sources and discovery pages' operations: adding, removing, refreshing and discovering
// sources (each holding a lease with its cancellation flag attached, so that an exit stops it),
// the source's browser and folder, the status, preview and cancellation of source operations,
// and the provider list. The built-in skills source stays the application's own.
#include <algorithm>

#include "corvane/base/try.hpp"
#include "corvane/bootstrap/public_records.hpp"
#include "corvane/bootstrap/registries/source_provider_registry.hpp"
#include "corvane/bootstrap/runtime/builtin_source.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "facade/passed_on.hpp"

namespace corvane::bootstrap {
namespace {

// Wraps a failed source operation through the `source_operation` factory instead of an alternative
// named by type, which is why it does not go through `passed_on`. It has no branch for `void`, so
// an operation that yields no value cannot use it as it stands.
template <typename T>
std::expected<T, ServiceError> from_operation(
    std::expected<T, discovery::SourceOperationFailure> result) {
  if (!result) return std::unexpected(ServiceError::source_operation(std::move(result.error())));
  return std::move(*result);
}

// Unlike `from_operation` this also serves `void` results, since `passed_on` branches on them;
// `open_source_browser` relies on that. `T` is deduced from the argument, so callers name no
// types.
template <typename T>
std::expected<T, ServiceError> from_source(std::expected<T, SourceLifecycleError> result) {
  return passed_on<ServiceError::Source>(std::move(result));
}

// A lease whose flag the exit sets, and the flag for the work.
struct CancellableLease {
  // Keeps the lease alive for as long as the caller keeps the struct. Callers hold it in a local
  // until they return, so the lease covers the whole call to the discovery service.
  RuntimeLease lease;
  CancellationFlag flag;
};

std::expected<CancellableLease, ServiceError> cancellable_lease(
    const std::shared_ptr<RuntimeLeases>& leases) {
  auto lease = CORVANE_TRY(acquire_runtime_lease(leases));
  CancellationFlag flag;
  // The flag is attached before both are moved into the result, so by the time the caller starts
  // any work the lease already knows it. A lease that cannot be had returns above, and no flag is
  // made.
  lease.attach_cancellation(flag);
  return CancellableLease{std::move(lease), std::move(flag)};
}

// Compares the id alone and asks no service, so it can run before a lease is taken. An id that
// names no source at all passes here and is left to the discovery service.
std::expected<void, ServiceError> refuse_builtin_source(std::string_view source_id) {
  if (source_id == bundled_source_identity())
    return std::unexpected(builtin_skills_managed_error());
  return {};
}

// Finds the built-in source however the selection names it: by its provider, by its own id, or
// within a list of ids. A selection of another kind passes.
std::expected<void, ServiceError> refuse_builtin_target(const discovery::RefreshSelection& target) {
  using Selection = discovery::RefreshSelection;
  if (const auto* provider = std::get_if<Selection::Provider>(&target.value)) {
    if (provider->provider_id == k_bundled_skills_provider) {
      return std::unexpected(builtin_skills_managed_error());
    }
  } else if (const auto* source = std::get_if<Selection::Source>(&target.value)) {
    return refuse_builtin_source(source->source_id);
  } else if (const auto* sources = std::get_if<Selection::Sources>(&target.value)) {
    // The first built-in id refuses the whole request. With the ids a, built-in, b the loop stops
    // at the second, and neither a nor b is refreshed. An empty list passes.
    for (const auto& id : sources->source_ids) CORVANE_TRY(refuse_builtin_source(id));
  }
  return {};
}

}  // namespace

// Asks the settings service at each call and keeps nothing, so the operations below work with the
// settings as they are when they start. A failure to load them ends the operation before the
// discovery service is called, under the `Settings` alternative and not as a source failure.
std::expected<std::uint8_t, ServiceError> DesktopRuntime::scan_concurrency() const {
  auto preferences = members_.settings->load_effective_preferences();
  if (!preferences) return std::unexpected(ServiceError::Settings{preferences.error()});
  return preferences->source_scan_concurrency;
}

std::expected<std::string, ServiceError> DesktopRuntime::add_source(
    std::string_view provider_id, const source_providers::SourceInput& input) const {
  // `held` must stay a named local: its lease lasts until the function returns, and its flag is
  // the one handed to the discovery service. Passing a fresh flag instead would leave the exit
  // nothing to stop the work with.
  auto held = CORVANE_TRY(cancellable_lease(members_.leases));
  const auto concurrency = CORVANE_TRY(scan_concurrency());
  return from_operation(members_.discovery->add_source(provider_id, input, held.flag, concurrency));
}

std::expected<discovery::AddSourcesResult, ServiceError> DesktopRuntime::add_sources(
    std::string_view provider_id, const std::vector<source_providers::SourceInput>& inputs) const {
  auto held = CORVANE_TRY(cancellable_lease(members_.leases));
  const auto concurrency = CORVANE_TRY(scan_concurrency());
  auto added = CORVANE_TRY(
      from_operation(members_.discovery->add_sources(provider_id, inputs, held.flag, concurrency)));
  // The answer is a result for several inputs, so it is put into its public form here;
  // `add_source` above yields a plain string and needs no such step.
  return publicize_add_results(std::move(added));
}

std::expected<std::vector<SourceProviderError>, ServiceError> DesktopRuntime::remove_source(
    std::string_view source_id) const {
  // Refused before the lease is asked for, so the built-in source gets the same answer whether or
  // not a lease can be had.
  CORVANE_TRY(refuse_builtin_source(source_id));
  // A plain lease, because `remove_source` takes no flag. An exit has no means here to stop a
  // removal.
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  // A removal can succeed and still have provider errors to report: they come back as the value,
  // not as the failure. An empty list means there are none.
  auto diagnostics = CORVANE_TRY(from_operation(members_.discovery->remove_source(source_id)));
  return publicize_issues(std::move(diagnostics));
}

std::expected<discovery::SourceBatchResult, ServiceError> DesktopRuntime::refresh_sources(
    const discovery::RefreshSelection& target) const {
  // Checked on the selection as given, before lease and settings, so a refused refresh has touched
  // nothing.
  CORVANE_TRY(refuse_builtin_target(target));
  auto held = CORVANE_TRY(cancellable_lease(members_.leases));
  const auto concurrency = CORVANE_TRY(scan_concurrency());
  auto refreshed = CORVANE_TRY(
      from_operation(members_.discovery->refresh_sources(target, held.flag, concurrency)));
  return publicize_batch_result(std::move(refreshed));
}

std::expected<discovery::SourceBatchResult, ServiceError> DesktopRuntime::discover_sources(
    const discovery::DiscoveryRequest& request) const {
  auto held = CORVANE_TRY(cancellable_lease(members_.leases));
  const auto concurrency = CORVANE_TRY(scan_concurrency());
  auto found = CORVANE_TRY(
      from_operation(members_.discovery->discover_sources(request, held.flag, concurrency)));
  // Discovery answers with the same batch type as a refresh and goes through the same conversion,
  // so callers can read both alike.
  return publicize_batch_result(std::move(found));
}

std::expected<void, ServiceError> DesktopRuntime::open_source_browser(
    std::string_view source_id) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  return from_source(members_.discovery->open_source_browser(source_id));
}

std::expected<void, ServiceError> DesktopRuntime::open_source_directory(
    std::string_view source_id) const {
  // The folder call accepts a flag and the browser call above does not, hence the cancellable
  // lease here and the plain one there.
  auto held = CORVANE_TRY(cancellable_lease(members_.leases));
  return from_source(members_.discovery->open_source_directory(source_id, held.flag));
}

// The lease covers only the preparing. It ends when this returns, so it no longer protects the
// directory while the caller uses it. An absent `item_id` is passed on as it is.
std::expected<discovery::PreparedDirectory, ServiceError> DesktopRuntime::prepare_source_directory(
    std::string_view source_id, const std::optional<std::string>& item_id) const {
  auto held = CORVANE_TRY(cancellable_lease(members_.leases));
  return from_source(members_.discovery->prepare_source_directory(source_id, item_id, held.flag));
}

std::expected<std::string, ServiceError> DesktopRuntime::source_browser_address(
    std::string_view source_id) const {
  // Only looks the address up and opens nothing, so it takes no lease, unlike
  // `open_source_browser`.
  return from_source(members_.discovery->source_browser_address(source_id));
}

std::expected<std::vector<discovery::SourceMemberUpdate>, ServiceError>
DesktopRuntime::source_update_results(std::string_view operation_id) const {
  return from_source(members_.discovery->source_update_results(operation_id));
}

std::expected<std::optional<persistence::SourceOperationRecord>, ServiceError>
DesktopRuntime::source_operation_status(std::string_view operation_id) const {
  auto record = CORVANE_TRY(from_source(members_.discovery->source_operation_status(operation_id)));
  // An operation of the built-in provider is answered exactly as an unknown id: success with an
  // empty optional. The empty record is tested first, since the provider can be read only from a
  // record that exists.
  if (!record || record->provider_id == k_bundled_skills_provider) return std::nullopt;
  return redact_failures(std::move(*record));
}

std::optional<discovery::OperationPreview> DesktopRuntime::source_operation_preview(
    std::string_view operation_id) const {
  auto preview = members_.discovery->source_operation_preview(operation_id);
  // The same rule as for the status, but this method has no error channel, so an empty optional is
  // the only way to say no.
  if (!preview || preview->provider_id == k_bundled_skills_provider) return std::nullopt;
  return publicize_operation_preview(std::move(*preview));
}

std::expected<persistence::SourceOperationRecord, ServiceError>
DesktopRuntime::cancel_source_operation(const std::optional<std::string>& operation_id) const {
  // Answered as its status is: the public message of each failure, no internal detail.
  return redact_failures(
      CORVANE_TRY(from_source(members_.discovery->cancel_source_operation(operation_id))));
}

std::expected<std::vector<extension_runtime::SourceProviderDescriptor>, ServiceError>
DesktopRuntime::source_providers() const {
  auto providers = CORVANE_TRY(from_source(members_.discovery->source_providers()));
  // The same selection as in `discovery_snapshot`, so the provider list and the snapshot agree on
  // which providers are shown.
  auto listed = listed_provider_descriptors(std::move(providers));
  for (auto& provider : listed) provider = publicize_provider_message(std::move(provider));
  return listed;
}

// Gathers one page from four services. A failure in any of them fails the whole snapshot; no
// partly filled one is returned.
std::expected<discovery::DiscoverySnapshot, ServiceError> DesktopRuntime::discovery_snapshot()
    const {
  auto snapshot = CORVANE_TRY(from_source(members_.discovery->discovery_snapshot()));
  snapshot.providers = listed_provider_descriptors(std::move(snapshot.providers));
  // Sources and operations are filtered separately, each by its own provider id, as leaving out a
  // source does not remove its operations. The order of the remaining entries is kept.
  std::erase_if(snapshot.sources, [](const discovery::SnapshotSource& entry) {
    return entry.source.provider_id == k_bundled_skills_provider;
  });
  std::erase_if(snapshot.operations, [](const persistence::SourceOperationRecord& operation) {
    return operation.provider_id == k_bundled_skills_provider;
  });
  // Draft states come from the two job services, not from the discovery service, and replace
  // whatever the snapshot held in these fields. Both report failures as `Translation`.
  snapshot.description_translations = CORVANE_TRY(
      passed_on<ServiceError::Translation>(members_.translations->jobs().list_draft_states()));
  snapshot.source_descriptions = CORVANE_TRY(passed_on<ServiceError::Translation>(
      members_.source_descriptions->jobs().list_draft_states()));
  auto unfinished = members_.skill_actions->catalog().list_unfinished_mutations();
  // The catalog's error has no alternative of its own here, so it travels under the code
  // `state_failed` with the catalog's error attached.
  if (!unfinished) return std::unexpected(ServiceError::coded("state_failed", unfinished.error()));
  snapshot.storage_issues = std::move(*unfinished);
  // Must stay last: it has to see the storage issues and draft states filled in above. A field set
  // after it would leave without the conversion.
  return publicize_discovery_snapshot(std::move(snapshot));
}

}  // namespace corvane::bootstrap
