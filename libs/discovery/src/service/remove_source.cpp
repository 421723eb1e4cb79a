/*
 * Removes one stored source in two layers. The outer call claims the source, logs and publishes a
 * running operation, calls the inner removal and then stores and publishes the outcome in the same
 * record. The inner removal deletes the rows through a plan of item origins and only then lets the
 * provider, or the orphan clean-up when the provider is gone, release what belongs to the source.
 * Clean-up failures travel as a list inside a successful result, while a failure up to the
 * deletion of the rows is an error.
 */
#include <fmt/format.h>

#include <algorithm>

#include "corvane/discovery/records/stored_source_record.hpp"
#include "service/service_internals.hpp"

namespace corvane::discovery {

std::expected<std::vector<SourceProviderError>, SourceLifecycleError>
DiscoveryService::remove_source_record(std::string_view source_id) const {
  const ProviderIndex& index = *lifecycle_->providers;
  auto sources = lifecycle_->repository->list_present_sources();
  if (!sources) return std::unexpected(SourceLifecycleError::persistence(sources.error()));
  auto found = std::ranges::find(*sources, source_id, &StoredSource::id);
  if (found == sources->end()) {
    return std::unexpected(SourceLifecycleError::source_not_found(std::string(source_id)));
  }
  const StoredSource& source = *found;

  // A source whose provider is gone can still be removed, without provider steps.
  const SourceProvider* provider = index.find(source.provider_id);
  // Both stay empty when the provider is gone. The lock is declared after the guard, so on return
  // the provider lock is released first and the access guard last, after the clean-up.
  std::unique_ptr<ProviderAccessGuard> guard;
  std::optional<PoisonableMutex::Guard> lock;
  if (provider != nullptr) {
    if (!provider->descriptor().removable) {
      return std::unexpected(SourceLifecycleError::operation_not_supported(
          fmt::format("provider {} sources cannot be removed", source.provider_id)));
    }
    // Guard first, then provider lock, the same order as in prepare_source_directory; opposite
    // orders could leave two calls waiting for each other.
    auto access = lock_provider_access(*lifecycle_->access_guards, source.provider_id);
    if (!access) return std::unexpected(SourceLifecycleError::provider(std::move(access.error())));
    guard = std::move(*access);
    lock.emplace(CORVANE_TRY(index.lock_provider(source.provider_id)));
  }

  auto item_ids = lifecycle_->repository->list_source_item_ids(source_id);
  if (!item_ids) return std::unexpected(SourceLifecycleError::persistence(item_ids.error()));
  persistence::SourceRemovalPlan plan;
  for (const std::string& item_id : *item_ids) {
    auto origins = lifecycle_->library->list_item_origins(item_id);
    if (!origins) return std::unexpected(SourceLifecycleError::library(std::move(origins.error())));
    std::ranges::move(*origins, std::back_inserter(plan));
  }
  // std::unique only drops equal neighbours, hence the sort: origins B, A, B become A, B, B and
  // then A, B.
  std::ranges::sort(plan);
  plan.erase(std::unique(plan.begin(), plan.end()), plan.end());

  // The rows go before the clean-up, so a refusal here returns while the provider has released
  // nothing.
  if (auto removed = lifecycle_->source_rows->remove_source(source_id, plan); !removed) {
    return std::unexpected(SourceLifecycleError::persistence(std::move(removed.error())));
  }

  // The rows stay removed whatever the clean-up answers.
  std::vector<SourceProviderError> issues;
  if (provider != nullptr) {
    // `source` points into the list read at the start, so the saved source can still be built
    // although its rows are gone.
    if (auto released = provider->release_source(build_saved_source(source)); !released) {
      issues.push_back(std::move(released.error()));
    }
  } else if (lifecycle_->orphaned_sources) {
    if (auto released = lifecycle_->orphaned_sources->release_orphaned_source(source_id);
        !released) {
      issues.push_back(std::move(released.error()));
    }
  }
  return issues;
}

std::expected<std::vector<SourceProviderError>, SourceOperationFailure>
DiscoveryService::remove_source(std::string_view source_id,
                                std::optional<std::string> operation_id) const {
  auto managed = managed_state_->claim_source(source_id);
  if (!managed) {
    return std::unexpected(SourceOperationFailure{
        std::nullopt, SourceLifecycleError::coded(std::move(managed.error().code),
                                                  std::move(managed.error().message))});
  }
  auto sources = list_sources_with_availability();
  if (!sources) return std::unexpected(SourceOperationFailure{std::nullopt, sources.error()});
  auto found = std::ranges::find(*sources, source_id, &StoredSource::id);
  if (found == sources->end()) {
    // No record exists yet, so this failure has no operation id; failures from the first save
    // onwards carry record.id.
    return std::unexpected(SourceOperationFailure{
        std::nullopt, SourceLifecycleError::source_not_found(std::string(source_id))});
  }

  SourceOperationRecord record;
  record.id = operation_id ? std::move(*operation_id) : new_operation_id();
  record.kind = SourceOperationKind::remove_source;
  record.state = SourceOperationState::running;
  record.provider_id = found->provider_id;
  record.source_id = std::string(source_id);
  record.targets = {std::string(source_id)};
  // Saved before the removal begins: when the running record cannot be stored, nothing is removed.
  if (auto saved = operation_log_->save_source_operation(record); !saved) {
    return std::unexpected(SourceOperationFailure{
        record.id, SourceLifecycleError::persistence(std::move(saved.error()))});
  }
  events_->publish_status(record);

  auto removal = remove_source_record(source_id);
  if (removal) {
    // Cached update results are dropped only after a successful removal; a failed one keeps them.
    update_results_->forget_source(source_id);
    record.state = SourceOperationState::completed;
    // Clean-up issues do not change the state: the operation is completed and lists them as
    // diagnostics.
    record.diagnostics = *removal;
  } else {
    record.state = SourceOperationState::failed;
    record.message = removal.error().message();
    record.diagnostics = {to_provider_error(removal.error())};
  }
  // A failed save is returned as a persistence error whatever the removal answered, and the final
  // status is then not published.
  if (auto saved = operation_log_->save_source_operation(record); !saved) {
    return std::unexpected(SourceOperationFailure{
        record.id, SourceLifecycleError::persistence(std::move(saved.error()))});
  }
  events_->publish_status(record);
  if (!removal)
    return std::unexpected(SourceOperationFailure{record.id, std::move(removal.error())});
  return std::move(*removal);
}

}  // namespace corvane::discovery
