/*
 * Builds and serves the table of source providers, each paired with its own operation lock.
 * build_provider_index checks the bindings one by one and gives up on the first fault, so a
 * finished index holds at least one provider and one lock per provider id. Callers look a provider
 * up with find and serialize work on it by holding the guard from lock_provider or
 * try_lock_provider. A poisoned lock is reported as an error and its guard is released, not handed
 * out.
 */
#include "corvane/discovery/providers/provider_index.hpp"

#include <fmt/format.h>

#include <set>

#include "corvane/base/utf8.hpp"

namespace corvane::discovery {
namespace {

namespace ext = extension_runtime;

// Invalid UTF-8 counts as blank, so one test covers both kinds of unusable key.
bool is_blank_key(std::string_view key) {
  return !base::is_valid_utf8(key) || base::trim_unicode_white_space(key).empty();
}

std::expected<void, SourceLifecycleError> check_add_form(
    const SourceProviderDescriptor& descriptor) {
  // A provider without an add form has no fields to check and passes.
  if (!descriptor.add_form) return {};
  std::set<std::string, std::less<>> seen;
  std::size_t multiple = 0;
  for (const ext::SourceInputField& field : descriptor.add_form->fields) {
    // The blank test runs first, so a blank key never enters the set. Keys are compared byte for
    // byte and trimming serves the blank test only: "url" twice is refused, while "url" and "url "
    // count as two keys.
    if (is_blank_key(field.key) || !seen.insert(field.key).second) {
      return std::unexpected(SourceLifecycleError::provider_contract(
          fmt::format("provider {} has an invalid or duplicate source field key", descriptor.id)));
    }
    if (field.cardinality == ext::SourceInputFieldCardinality::multiple) ++multiple;
  }
  if (multiple >= 2) {
    return std::unexpected(SourceLifecycleError::provider_contract(
        fmt::format("provider {} declares more than one multiple source field", descriptor.id)));
  }
  return {};
}

}  // namespace

const SourceProvider* ProviderIndex::find(std::string_view provider_id) const {
  auto it = providers_.find(provider_id);
  return it == providers_.end() ? nullptr : it->second.get();
}

std::expected<PoisonableMutex::Guard, SourceLifecycleError> ProviderIndex::lock_provider(
    std::string_view provider_id) const {
  auto it = locks_.find(provider_id);
  if (it == locks_.end()) {
    return std::unexpected(SourceLifecycleError::provider_unavailable(std::string(provider_id)));
  }
  {
    // The poison flag is read while the guard is held, so no other holder can change the state
    // between the check and the return. The inner scope releases the guard before the error is
    // built.
    PoisonableMutex::Guard guard = it->second->lock();
    if (!it->second->poisoned()) return guard;
  }
  return std::unexpected(SourceLifecycleError::provider_contract(
      fmt::format("provider {} operation lock is poisoned", provider_id)));
}

std::expected<std::optional<PoisonableMutex::Guard>, SourceLifecycleError>
ProviderIndex::try_lock_provider(std::string_view provider_id,
                                 std::chrono::milliseconds wait) const {
  auto it = locks_.find(provider_id);
  if (it == locks_.end()) {
    return std::unexpected(SourceLifecycleError::provider_unavailable(std::string(provider_id)));
  }
  {
    std::optional<PoisonableMutex::Guard> guard = it->second->try_lock_for(wait);
    // Running out of time is not an error: the caller gets a value holding an empty optional and
    // must test both layers before relying on the lock.
    if (!guard) return std::nullopt;
    if (!it->second->poisoned()) return guard;
  }
  return std::unexpected(SourceLifecycleError::provider_contract(
      fmt::format("provider {} operation lock is poisoned", provider_id)));
}

std::expected<ProviderIndex, SourceLifecycleError> build_provider_index(
    std::vector<ProviderBinding> bindings,
    std::shared_ptr<const persistence::DiscoveryRepository> repository) {
  ProviderIndex index;
  for (ProviderBinding& binding : bindings) {
    // Taken before the provider is moved into the map, because the id is still needed as the key
    // and in the messages below.
    const SourceProviderDescriptor descriptor = binding.provider->descriptor();
    CORVANE_TRY(check_add_form(descriptor));
    const std::string expected = std::string(k_provider_binding_prefix) + descriptor.id;
    if (binding.binding_key != expected) {
      return std::unexpected(SourceLifecycleError::provider_contract(
          fmt::format("provider {} is bound as {}, expected {}", descriptor.id, binding.binding_key,
                      expected)));
    }
    if (!index.providers_.emplace(descriptor.id, std::move(binding.provider)).second) {
      return std::unexpected(SourceLifecycleError::provider_contract(
          fmt::format("duplicate source provider id: {}", descriptor.id)));
    }
  }
  if (index.providers_.empty()) {
    return std::unexpected(
        SourceLifecycleError::provider_contract("at least one source provider is required"));
  }
  // Locks are made from the finished provider map, so an id that find knows also has a lock.
  for (const auto& [id, provider] : index.providers_) {
    index.locks_.emplace(id, std::make_unique<PoisonableMutex>());
  }
  index.repository_ = std::move(repository);
  return index;
}

// Describes a provider that cannot be used: it stays visible and removable but is marked
// unavailable, and the id doubles as the display name.
SourceProviderDescriptor placeholder_descriptor(std::string_view provider_id) {
  SourceProviderDescriptor descriptor;
  descriptor.id = std::string(provider_id);
  descriptor.display_name = std::string(provider_id);
  descriptor.tab_visible = true;
  descriptor.tab_order = k_placeholder_tab_order;
  descriptor.availability = {false, "provider_unavailable", std::string(k_placeholder_message)};
  descriptor.discovery_mode = ext::SourceDiscoveryMode::configured;
  descriptor.removable = true;
  descriptor.supported_kinds = {ext::ContentKind::skill};
  return descriptor;
}

}  // namespace corvane::discovery
