/*
 * Names a provider's lock file and takes its access guard, with or without a time limit. Both
 * locking functions parse the raw id first, so a malformed id fails before a guard is asked for.
 */
#include "corvane/discovery/operations/source_operation_runtime.hpp"

#include "corvane/base/try.hpp"

namespace corvane::discovery {

std::string provider_access_guard_file_name(const SourceProviderId& provider_id) {
  // An id with the text abc gives provider.abc.lock.
  return "provider." + provider_id.as_string() + ".lock";
}

}  // namespace corvane::discovery

namespace corvane::discovery {

std::expected<std::unique_ptr<ProviderAccessGuard>, SourceProviderError> lock_provider_access(
    ProviderAccessGuards& guards, std::string_view provider_id) {
  auto id = CORVANE_TRY(SourceProviderId::parse(provider_id));
  return guards.lock_provider(id);
}

std::expected<std::unique_ptr<ProviderAccessGuard>, SourceProviderError>
lock_provider_access_within(ProviderAccessGuards& guards, std::string_view provider_id,
                            std::chrono::milliseconds wait) {
  auto id = CORVANE_TRY(SourceProviderId::parse(provider_id));
  return guards.lock_provider_within(id, wait);
}

}  // namespace corvane::discovery
