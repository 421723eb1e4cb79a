// What the decision operations share inside the module: the preflight of a batch, the preview
// it is confirmed against, and the lookups every operation starts with.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/discovery/errors/discovery_error.hpp"
#include "corvane/discovery/service/source_lifecycle.hpp"

namespace corvane::discovery::detail {

// One entry per item id in ascending byte order; the same item twice with different decisions
// fails ("preflight_failed", "candidate has conflicting decisions in one batch").
std::expected<std::vector<DecisionChange>, DiscoveryError> validate_decision_batch(
    const std::vector<DecisionChange>& changes);

// The candidates a preview read, by item id: a batch that holds the store's lock from before
// its preview plans on them instead of reading each again.
using LoadedCandidates = std::map<std::string, StoredItem, std::less<>>;

std::expected<DecisionPreview, DiscoveryError> preview_decision_impact(
    const DecisionContext& context, const std::vector<DecisionChange>& changes,
    LoadedCandidates* loaded = nullptr);

// The candidate, present in a present source ("candidate was not found" otherwise).
std::expected<StoredItem, DiscoveryError> load_candidate(const DecisionContext& context,
                                                         const std::string& item_id);

// ItemFailed with "preflight_failed".
DiscoveryError preflight_failure(const std::string& item_id, std::string message);

// A skill taken in under `name` (as the library keeps it: trimmed, in NFC) whose name no backup
// can carry: ItemFailed with "unsafe_skill_name". In the library, it would hold back every backup
// and synchronization until removed.
std::optional<DiscoveryError> unkeepable_name(const std::string& item_id, std::string_view name);

}  // namespace corvane::discovery::detail
