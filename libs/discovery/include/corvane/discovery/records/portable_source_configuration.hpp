// The portable configurations of saved sources, for the sync services: exporting one through
// its provider, restoring one on this device, and holding the access guards of a set of
// providers while a snapshot is imported.
//
// Export and restore take no lock and read only the immutable provider index; any thread.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/discovery/operations/source_operation_runtime.hpp"
#include "corvane/discovery/providers/provider_index.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::discovery {

using content_contracts::SourceObject;
using source_providers::RestoredSourceConfiguration;
using source_providers::SavedSourceRecord;

inline constexpr std::string_view k_saved_provider_unavailable =
    "saved source Provider is unavailable";

// The provider's portable form of the source: "provider_not_found" when the id is not
// registered, the provider's own error, or "provider_contract" when the object names another
// provider.
std::expected<SourceObject, SourceProviderError> export_source_configuration(
    const ProviderIndex& index, std::string_view provider_id, const SavedSourceRecord& source);

// The saved object placed on this device by its provider: "invalid_saved_configuration" when
// the snapshot format refuses the object, "provider_not_found", the provider's own error, or
// "provider_contract" when the restored key, locator, state or metadata is unusable.
std::expected<RestoredSourceConfiguration, SourceProviderError> restore_saved_source(
    const ProviderIndex& index, const SourceObject& object,
    const std::optional<std::string>& device_location);

// The access guards of several providers, held together; dropping it releases them all.
class ProviderGuardSet {
 public:
  ProviderGuardSet() = default;
  explicit ProviderGuardSet(std::vector<std::unique_ptr<ProviderAccessGuard>> guards)
      : guards_(std::move(guards)) {}
  std::size_t size() const { return guards_.size(); }

 private:
  std::vector<std::unique_ptr<ProviderAccessGuard>> guards_;
};

// Takes the guard of every id in ascending order (registered or not); the first failure
// releases those already taken and is answered.
std::expected<ProviderGuardSet, SourceProviderError> lock_source_providers(
    ProviderAccessGuards& guards, const std::set<std::string>& provider_ids);

}  // namespace corvane::discovery
