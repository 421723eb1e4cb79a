#include "corvane/source_providers/source_provider_id.hpp"

#include <cstdlib>

#include "corvane/persistence/records/source_provider_error.hpp"

namespace corvane::source_providers {

std::expected<SourceProviderId, content_contracts::SourceProviderError> SourceProviderId::parse(
    std::string_view text) {
  // The one rule of the stored source rows, so registry keys and stored keys never disagree.
  auto checked = persistence::parse_source_provider_id(std::string(text));
  if (!checked) return std::unexpected(std::move(checked.error()));
  return SourceProviderId(std::move(*checked));
}

SourceProviderId builtin_provider_id(std::string_view constant_id) {
  auto id = SourceProviderId::parse(constant_id);
  // Only the constants of the header are passed here, and they all parse.
  if (!id) std::abort();
  return std::move(*id);
}

}  // namespace corvane::source_providers
