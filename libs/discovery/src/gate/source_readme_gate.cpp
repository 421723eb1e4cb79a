/*
 * Reads the saved readme of one stored source as optional input for description generation. The
 * access guard is taken first and the provider lock second, and both stay held until the function
 * returns, so the lookup, the capability test and the read all run under them.
 */
#include "corvane/discovery/gate/source_readme_gate.hpp"

#include "../service/service_internals.hpp"
#include "corvane/discovery/records/stored_source_record.hpp"

namespace corvane::discovery {

std::expected<std::optional<std::string>, SourceLifecycleError> read_source_readme(
    const SourceLifecycle& lifecycle, const persistence::StoredSource& source) {
  auto guard = lock_provider_access(*lifecycle.access_guards, source.provider_id);
  if (!guard) return std::unexpected(SourceLifecycleError::provider(std::move(guard.error())));
  auto lock = CORVANE_TRY(lifecycle.providers->lock_provider(source.provider_id));
  const SourceProvider* provider = lifecycle.providers->find(source.provider_id);
  if (provider == nullptr) {
    return std::unexpected(SourceLifecycleError::provider_unavailable(source.provider_id));
  }
  // Tested before the read, so a provider without description input gives an error and not an
  // empty readme.
  if (!detail::has_capability(provider->descriptor(),
                              extension_runtime::SourceManagementCapability::description_input)) {
    return std::unexpected(
        SourceLifecycleError::operation_not_supported(std::string(k_description_generation)));
  }
  // Nothing cancels the read; a provider that cannot read its readme leaves the input without
  // one rather than failing it.
  const CancellationFlag never_cancelled;
  auto readme = provider->saved_readme_text(build_saved_source(source), never_cancelled);
  // The provider's error is dropped here; the caller sees a success that holds an empty optional.
  if (!readme) return std::optional<std::string>();
  return std::move(*readme);
}

}  // namespace corvane::discovery
