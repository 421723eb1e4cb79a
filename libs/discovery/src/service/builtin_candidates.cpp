/*
 * Keeps built-in skills out of operations on candidates. The free function checks a list of item
 * ids against a given decision store, and the service method applies it to the service's own
 * store.
 */
#include "corvane/discovery/service/builtin_candidates.hpp"

#include "corvane/discovery/service/discovery_service.hpp"

namespace corvane::discovery {

SourceLifecycleError builtin_skills_managed_error() {
  return SourceLifecycleError::coded(std::string(k_builtin_operation_not_supported),
                                     std::string(k_builtin_skills_managed_message));
}

// Stops at the first built-in candidate or failed load, so one of them refuses the whole list. An
// empty list passes.
std::expected<void, SourceLifecycleError> ensure_not_builtin_candidates(
    const persistence::DecisionStore& candidates, const std::vector<std::string>& item_ids) {
  for (const std::string& item_id : item_ids) {
    auto item = candidates.load_candidate_item(item_id);
    if (!item) return std::unexpected(SourceLifecycleError::coded("state_failed", item.error()));
    // An id with no stored item passes here; only a found item from the bundled provider is
    // refused.
    if (*item && (*item)->source_provider_id == k_bundled_skills_provider) {
      return std::unexpected(builtin_skills_managed_error());
    }
  }
  return {};
}

std::expected<void, SourceLifecycleError> DiscoveryService::refuse_builtin_candidates(
    const std::vector<std::string>& item_ids) const {
  return ensure_not_builtin_candidates(*decisions_->candidates, item_ids);
}

}  // namespace corvane::discovery
