// DiscoverySourceAccess: how the skill actions reach a library skill's saved source through the
// discovery service, which first checks that the source is still bound to an available provider
// of its identity ("provider_not_found", "provider_contract") and then asks that provider.
// Without it the actions ask the source provider directly.
//
// Implementations are shared by every worker and must be callable from several threads.
#pragma once

#include "corvane/lifecycle/source_checks/source_check_store.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::catalog {

using lifecycle::CenterOrigin;

class DiscoverySourceAccess {
 public:
  virtual ~DiscoverySourceAccess() = default;
  // As the provider's check answers: the member and its source, the member's absence, or the
  // provider's error.
  virtual source_providers::ProviderResult<source_providers::CandidateCheckOutcome> check(
      const CenterOrigin& origin, const source_providers::CandidateCheckRequest& request,
      const source_providers::CancellationFlag& cancellation) const = 0;
  virtual source_providers::ProviderResult<source_providers::ContentBundle> read(
      const CenterOrigin& origin, const source_providers::CandidateReference& reference,
      const source_providers::CancellationFlag& cancellation) const = 0;
};

}  // namespace corvane::catalog
