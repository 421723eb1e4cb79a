/*
 * Runs a provider's discovery as a tracked operation and saves the sources it finds.
 * discover_sources validates the provider id, starts the operation, lets discover_proper do the
 * work, then turns the result or error into the outcome that finish_operation records.
 * discover_proper takes the provider's lock before reading its descriptor and holds it through the
 * save. Cancellation is checked after the provider returns, after the records are converted and at
 * the commit gate. Once the gate has let the write through, the result is reported as saved.
 */
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "corvane/discovery/records/stored_source_record.hpp"
#include "service/service_internals.hpp"

namespace corvane::discovery {
namespace {

namespace ext = extension_runtime;
using source_providers::SourceOperationContext;

SourceBatchResult cancelled_discovery(std::vector<SourceProviderError> diagnostics) {
  SourceBatchResult result;
  // Counted before the move on the next line empties the list.
  result.errors = count_errors(diagnostics);
  result.diagnostics = std::move(diagnostics);
  result.cancelled = true;
  return result;
}

}  // namespace

std::expected<SourceBatchResult, SourceLifecycleError> DiscoveryService::discover_proper(
    const DiscoveryRequest& request, RunningOperation& operation,
    SourceOperationContext& context) const {
  const ProviderIndex& index = *lifecycle_->providers;
  const bool in_directory = request.directory.has_value();
  const SourceProvider* provider = index.find(request.provider_id);
  if (provider == nullptr) {
    return std::unexpected(SourceLifecycleError::provider_not_found(request.provider_id));
  }
  // The guard lives until this method returns, so the availability check, the provider's run and
  // the save all happen under one hold of the lock.
  auto lock = CORVANE_TRY(index.lock_provider(request.provider_id));
  const SourceProviderDescriptor descriptor = provider->descriptor();
  if (!descriptor.availability.available) {
    return std::unexpected(SourceLifecycleError::provider_unavailable(
        fmt::format("{}: {}", descriptor.id, descriptor.availability.message)));
  }
  const auto scope =
      in_directory ? ext::SourceDiscoveryScope::directory : ext::SourceDiscoveryScope::all;
  // Checked against what the descriptor declares, before the provider is called: a provider that
  // lists just the directory scope is refused a request without a directory.
  if (std::ranges::find(descriptor.discovery_scopes, scope) == descriptor.discovery_scopes.end()) {
    return std::unexpected(SourceLifecycleError::operation_not_supported(
        fmt::format("provider {} does not support {} source discovery", request.provider_id,
                    in_directory ? "Directory" : "All")));
  }
  auto present = lifecycle_->repository->list_present_sources();
  if (!present) return std::unexpected(SourceLifecycleError::persistence(present.error()));
  // Each present source with the provider it belongs to: sources of different providers can
  // share an id (one folder is one local path, whichever provider saved it).
  std::map<std::string, std::string, std::less<>> present_ids;
  for (const StoredSource& source : *present) present_ids.emplace(source.id, source.provider_id);

  source_providers::DiscoveryScope provider_scope;
  if (in_directory) {
    provider_scope.value = source_providers::DiscoveryScope::Directory{*request.directory};
  }
  // Any failure of the provider ends the discovery with it, "cancelled" included.
  auto outcome = provider->discover_with_progress(provider_scope, context);
  if (!outcome) return std::unexpected(SourceLifecycleError::provider(std::move(outcome.error())));
  // The provider can return normally although the flag was raised meanwhile. Its records are then
  // dropped before any conversion, and its problems with them.
  if (operation.cancellation.is_cancelled()) return cancelled_discovery({});

  const std::uint64_t errors = count_errors(outcome->problems);
  // A newly found source without candidates is not recorded; a stored one is written, so its
  // vanished candidates become absent.
  std::map<std::string, StoredSourceRecord> kept;
  for (const auto& record : outcome->records) {
    // One record that cannot be converted ends the whole discovery with its error, before anything
    // is saved.
    StoredSourceRecord converted = CORVANE_TRY(convert_provider_record(index, descriptor, record));
    const auto held = present_ids.find(converted.id);
    if (converted.items.empty() && held == present_ids.end()) continue;
    // A place another provider's source already is (an agent's own folder that its history
    // names as a project) stays that source: a discovery never takes it over.
    if (held != present_ids.end() && held->second != converted.provider_id) continue;
    // The id is copied out first because the record that holds it is moved in the same call. A
    // later record with the same id replaces the earlier one, so a save gets one record per
    // source.
    std::string id = converted.id;
    kept.insert_or_assign(std::move(id), std::move(converted));
  }
  std::vector<StoredSourceRecord> records;
  records.reserve(kept.size());
  for (auto& [id, record] : kept) records.push_back(std::move(record));
  if (operation.cancellation.is_cancelled())
    return cancelled_discovery(std::move(outcome->problems));

  // The gate settles the race with a cancel: either the commit begins and the write runs, or the
  // answer is false and nothing is written. Records and problems go to the repository in one call.
  const bool committed =
      CORVANE_TRY(detail::gated_commit(*operation.handle, operation.cancellation, [&] {
        return lifecycle_->repository->save_source_refresh(records, outcome->problems);
      }));
  if (!committed) return cancelled_discovery(std::move(outcome->problems));

  SourceBatchResult result;
  result.diagnostics = std::move(outcome->problems);
  // `processed` counts what was saved and `reported` what the provider returned. If it returns ids
  // a, a and b, and b is new and has no candidates, reported is 3 and processed is 1.
  result.processed = records.size();
  result.reported = outcome->records.size();
  result.errors = errors;
  return result;
}

std::expected<SourceBatchResult, SourceOperationFailure> DiscoveryService::discover_sources(
    const DiscoveryRequest& request, const CancellationFlag& token, std::uint8_t concurrency,
    std::optional<std::string> operation_id) const {
  // Done before the operation starts, so an unknown or malformed provider id leaves no operation
  // record behind.
  auto provider =
      CORVANE_TRY(detail::parse_registered_provider(*lifecycle_->providers, request.provider_id));
  auto operation = CORVANE_TRY(start_operation(OperationStart{std::move(operation_id),
                                                              SourceOperationKind::discover_sources,
                                                              provider,
                                                              {request.provider_id},
                                                              request.provider_id,
                                                              std::nullopt,
                                                              true,
                                                              token}));
  const std::string id = operation.record.id;
  detail::PreviewScope preview(previews_, id, operation.record.provider_id);
  detail::OperationProgressContext progress(id, operation.record.provider_id, previews_, events_);
  SourceOperationContext context{operation.cancellation, &progress, concurrency};

  auto result = discover_proper(request, operation, context);
  OperationOutcome outcome;
  const SourceLifecycleError* error = nullptr;
  if (result) {
    outcome.diagnostics = result->diagnostics;
    // Each saved source counts as a success. With 3 saved and 1 error finish_operation records a
    // partial operation; with none saved and 1 error, a failed one.
    outcome.processed = outcome.succeeded = result->processed;
    outcome.failed = result->errors;
    outcome.cancelled = result->cancelled;
  } else {
    // Points into `result`, which must stay unmoved until finish_operation has read the error; it
    // is moved out further down.
    error = &result.error();
    outcome.diagnostics = {to_provider_error(*error)};
    outcome.failed = 1;
  }
  // Called after a failure too, since otherwise the stored record would stay in the running state.
  // A failure to finish is returned ahead of the discovery's own result, even when the sources
  // were saved.
  auto finished = finish_operation(operation.record, std::move(outcome), error, *operation.handle);
  if (!finished) return std::unexpected(SourceOperationFailure{id, std::move(finished.error())});
  if (!result) return std::unexpected(SourceOperationFailure{id, std::move(result.error())});
  return std::move(*result);
}

}  // namespace corvane::discovery
