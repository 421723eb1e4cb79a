/*
 * Connects the sync ports to the discovery functions for source providers: exporting a saved
 * source as a portable object, restoring one, and reserving providers for an operation. Restore
 * and reservation reduce a provider's error to its code and message, while export hands the
 * provider's error on unchanged. A reservation holds the guards of all requested providers, or is
 * not made.
 */
#include "corvane/membership_sync/ports/source_service_ports.hpp"

#include <vector>

#include "corvane/discovery/records/portable_source_configuration.hpp"

namespace corvane::membership_sync {
namespace {

SourceServiceError service_error_of(const content_contracts::SourceProviderError& error) {
  return SourceServiceError{error.code, error.message};
}

class HeldProviderGuards final : public SourceOperationReservation {
 public:
  explicit HeldProviderGuards(std::vector<std::unique_ptr<discovery::ProviderAccessGuard>> guards)
      : guards_(std::move(guards)) {}

 private:
  // The guards live exactly as long as the reservation, so a caller must keep it until its source
  // work is done.
  std::vector<std::unique_ptr<discovery::ProviderAccessGuard>> guards_;
};

}  // namespace

std::expected<content_contracts::SourceObject, content_contracts::SourceProviderError>
ProviderSourceExporter::export_source_configuration(std::string_view provider_id,
                                                    const persistence::SavedSource& source) {
  const source_providers::SavedSourceRecord record{
      source.source_id, source.provider_key,   source.name,    source.locator,
      source.revision,  source.provider_state, source.metadata};
  return discovery::export_source_configuration(*index_, provider_id, record);
}

std::expected<lifecycle::RestoredSourceConfiguration, SourceServiceError>
ProviderSourceRestorer::prepare_source_configuration(const content_contracts::SourceObject& source,
                                                     const std::optional<std::string>& mapping) {
  auto restored = discovery::restore_saved_source(*index_, source, mapping);
  if (!restored) return std::unexpected(service_error_of(restored.error()));
  return lifecycle::RestoredSourceConfiguration{
      std::move(restored->provider_key), std::move(restored->locator),
      std::move(restored->provider_state), std::move(restored->metadata)};
}

std::expected<std::unique_ptr<SourceOperationReservation>, SourceServiceError>
ProviderSourceOperationGate::reserve_source_operations(const std::set<std::string>& provider_ids) {
  // Every id is parsed before the first guard is taken, so a malformed id fails without waiting on
  // or locking another provider.
  for (const std::string& id : provider_ids) {
    if (auto parsed = source_providers::SourceProviderId::parse(id); !parsed) {
      return std::unexpected(service_error_of(parsed.error()));
    }
  }
  std::vector<std::unique_ptr<discovery::ProviderAccessGuard>> held;
  held.reserve(provider_ids.size());
  // The set yields ids in ascending order, so callers with overlapping sets lock in the same
  // order. With {a, b} and {b, a} both take a first, and neither holds b while waiting for a.
  for (const std::string& id : provider_ids) {
    auto guard = discovery::lock_provider_access_within(*guards_, id, wait_);
    if (!guard) return std::unexpected(service_error_of(guard.error()));
    // Success with an empty guard is distinct from an error: the provider is busy. Returning here
    // destroys held, which lets go of the guards already taken.
    if (!*guard) {
      return std::unexpected(
          SourceServiceError{"source_busy", "Source provider " + id + " is busy"});
    }
    held.push_back(std::move(*guard));
  }
  return std::make_unique<HeldProviderGuards>(std::move(held));
}

}  // namespace corvane::membership_sync
