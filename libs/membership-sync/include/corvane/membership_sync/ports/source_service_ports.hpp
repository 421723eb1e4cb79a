// The source services of the sync ports over the discovery side's provider index and access
// guards: exporting a saved source's portable configuration, restoring a saved source on this
// device, and reserving the operations of a set of providers while an import runs.
//
// The index is immutable and the guards guard themselves; every adapter may be called from any
// number of threads at once and keeps no state.
#pragma once

#include <chrono>
#include <memory>

#include "corvane/discovery/operations/source_operation_runtime.hpp"
#include "corvane/discovery/providers/provider_index.hpp"
#include "corvane/membership_sync/ports/snapshot_sync_ports.hpp"

namespace corvane::membership_sync {

// How long a reservation waits for a provider whose operation is running before it is refused.
inline constexpr std::chrono::milliseconds k_source_reservation_wait{1000};

// "provider_not_found" ("saved source Provider is unavailable") for an unregistered id,
// "provider_contract" when the object names another provider, or the provider's own error.
class ProviderSourceExporter final : public persistence::SourceConfigurationExporter {
 public:
  explicit ProviderSourceExporter(std::shared_ptr<const discovery::ProviderIndex> index)
      : index_(std::move(index)) {}
  std::expected<content_contracts::SourceObject, content_contracts::SourceProviderError>
  export_source_configuration(std::string_view provider_id,
                              const persistence::SavedSource& source) override;

 private:
  std::shared_ptr<const discovery::ProviderIndex> index_;
};

// The provider's restored configuration, checked as the discovery side checks it
// ("invalid_saved_configuration", "provider_not_found", "provider_contract" or the provider's
// own code).
class ProviderSourceRestorer final : public SourceConfigurationRestorer {
 public:
  explicit ProviderSourceRestorer(std::shared_ptr<const discovery::ProviderIndex> index)
      : index_(std::move(index)) {}
  std::expected<lifecycle::RestoredSourceConfiguration, SourceServiceError>
  prepare_source_configuration(const content_contracts::SourceObject& source,
                               const std::optional<std::string>& mapping) override;

 private:
  std::shared_ptr<const discovery::ProviderIndex> index_;
};

// Takes the access guard of every provider, in ascending id order, waiting at most `wait` for
// each: the same guard every source operation holds for its whole run, across processes. A
// provider still busy after the wait is "source_busy"; an id that is no provider id is refused
// with the id check's code before any guard is taken. What was taken is released on a refusal.
class ProviderSourceOperationGate final : public SourceOperationGate {
 public:
  explicit ProviderSourceOperationGate(std::shared_ptr<discovery::ProviderAccessGuards> guards,
                                       std::chrono::milliseconds wait = k_source_reservation_wait)
      : guards_(std::move(guards)), wait_(wait) {}
  std::expected<std::unique_ptr<SourceOperationReservation>, SourceServiceError>
  reserve_source_operations(const std::set<std::string>& provider_ids) override;

 private:
  std::shared_ptr<discovery::ProviderAccessGuards> guards_;
  std::chrono::milliseconds wait_;
};

}  // namespace corvane::membership_sync
