// The provider index: every registered source provider under its descriptor id, with its
// in-process operation lock, checked once when the runtime is assembled; and the placeholder
// descriptor of a provider id that saved sources name but no registered provider has.
//
// The operation lock keeps adding, refreshing, discovering, removing and reading through one
// provider from overlapping inside the process, while different providers proceed in parallel.
// A lock left poisoned by a provider that threw while holding it refuses that provider for the
// rest of the process.
//
// Immutable after the build (the locks are its only moving part); shared between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/discovery/errors/source_lifecycle_error.hpp"
#include "corvane/discovery/sync/poisonable_mutex.hpp"
#include "corvane/persistence/discovery/discovery_reads.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::discovery {

using extension_runtime::SourceProviderDescriptor;
using source_providers::SharedSourceProvider;
using source_providers::SourceProvider;

inline constexpr std::string_view k_provider_binding_prefix = "source-provider.";

// A registered provider under its registry key ("source-provider." + its id).
struct ProviderBinding {
  std::string binding_key;
  SharedSourceProvider provider;
};

class ProviderIndex {
 public:
  using Providers = std::map<std::string, SharedSourceProvider, std::less<>>;

  const Providers& providers() const { return providers_; }
  // The provider registered under the id, or null.
  const SourceProvider* find(std::string_view provider_id) const;
  const std::shared_ptr<const persistence::DiscoveryRepository>& repository() const {
    return repository_;
  }

  // Waits for the provider's operation lock. A provider without a lock is ProviderUnavailable
  // with its id; a poisoned lock is released at once and refused with ProviderContract
  // "provider {id} operation lock is poisoned".
  std::expected<PoisonableMutex::Guard, SourceLifecycleError> lock_provider(
      std::string_view provider_id) const;
  // The same, waiting at most `wait`: none when another holder kept the lock that long.
  std::expected<std::optional<PoisonableMutex::Guard>, SourceLifecycleError> try_lock_provider(
      std::string_view provider_id, std::chrono::milliseconds wait) const;

 private:
  friend std::expected<ProviderIndex, SourceLifecycleError> build_provider_index(
      std::vector<ProviderBinding> bindings,
      std::shared_ptr<const persistence::DiscoveryRepository> repository);

  Providers providers_;
  std::map<std::string, std::unique_ptr<PoisonableMutex>, std::less<>> locks_;
  std::shared_ptr<const persistence::DiscoveryRepository> repository_;
};

// Processes the bindings in order; the first contract failure ends the build: an add form with
// a blank or repeated field key, or with two "multiple" fields; a binding key other than
// "source-provider." + the descriptor id; a descriptor id registered twice; no provider at all.
std::expected<ProviderIndex, SourceLifecycleError> build_provider_index(
    std::vector<ProviderBinding> bindings,
    std::shared_ptr<const persistence::DiscoveryRepository> repository);

inline constexpr std::string_view k_placeholder_message = "Source provider is not loaded";
inline constexpr std::uint16_t k_placeholder_tab_order = 100;

// The descriptor of a provider id that is not loaded: unavailable "provider_unavailable" /
// "Source provider is not loaded", visible, tab order 100, configured, removable, skills.
SourceProviderDescriptor placeholder_descriptor(std::string_view provider_id);

}  // namespace corvane::discovery
