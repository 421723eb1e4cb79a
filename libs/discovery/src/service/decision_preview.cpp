// The preflight of a decision batch and its preview: what the batch would release and the token
// that ties a confirmation to everything the preview looked at.
#include <map>

#include "../decisions/canonical_text.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/discovery/records/record_checks.hpp"
#include "corvane/discovery/service/discovery_service.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"
#include "service/decision_internals.hpp"

namespace corvane::discovery {
namespace detail {

DiscoveryError preflight_failure(const std::string& item_id, std::string message) {
  return DiscoveryError::item_failed(item_id, k_preflight_failed, std::move(message));
}

// The test is whether snapshot_format can derive an object key from the name. The key itself is
// thrown away, so the rule for names stays the one that backups use.
std::optional<DiscoveryError> unkeepable_name(const std::string& item_id, std::string_view name) {
  if (snapshot_format::object_key_from_name(name)) return std::nullopt;
  return DiscoveryError::item_failed(item_id, k_unsafe_skill_name,
                                     "Skill name cannot be kept in a backup");
}

std::expected<std::vector<DecisionChange>, DiscoveryError> validate_decision_batch(
    const std::vector<DecisionChange>& changes) {
  // The map sorts by item id and folds exact repeats, so the same request in another order gives
  // the same preview token. For example b ignored, a managed, b ignored becomes a managed, b
  // ignored.
  std::map<std::string, Decision, std::less<>> entries;
  for (const DecisionChange& change : changes) {
    auto [it, inserted] = entries.emplace(change.item_id, change.decision);
    if (!inserted && it->second != change.decision) {
      return std::unexpected(
          preflight_failure(change.item_id, "candidate has conflicting decisions in one batch"));
    }
  }
  std::vector<DecisionChange> preflight;
  preflight.reserve(entries.size());
  for (const auto& [item_id, decision] : entries) preflight.push_back({item_id, decision});
  return preflight;
}

std::expected<StoredItem, DiscoveryError> load_candidate(const DecisionContext& context,
                                                         const std::string& item_id) {
  auto item = context.candidates->load_candidate_item(item_id);
  // Two layers are unwrapped: a failed read passes on the store's message, while a read that
  // worked but holds no item means the candidate is absent.
  if (!item) return std::unexpected(preflight_failure(item_id, std::move(item).error()));
  if (!*item) return std::unexpected(preflight_failure(item_id, "candidate was not found"));
  return std::move(**item);
}

std::expected<DecisionPreview, DiscoveryError> preview_decision_impact(
    const DecisionContext& context, const std::vector<DecisionChange>& changes,
    LoadedCandidates* loaded) {
  const auto preflight = CORVANE_TRY(validate_decision_batch(changes));
  base::Sha256 digest;
  DecisionPreview preview;
  for (const DecisionChange& change : preflight) {
    StoredItem read = CORVANE_TRY(load_candidate(context, change.item_id));
    // With a map given, the item moves into it and `item` refers to the map's node, which later
    // insertions do not relocate. `read` is then moved-from, so the code below must go through
    // `item`.
    const StoredItem& item =
        loaded ? loaded->insert_or_assign(change.item_id, std::move(read)).first->second : read;
    // Every candidate enters the digest, managed or not. A candidate that changed since the
    // preview therefore changes the token even when the batch removes nothing.
    digest_field(digest, canonical_text(change) + canonical_text(CandidateItem{
                                                      item, std::nullopt, false, std::nullopt}));
    if (item.decision != Decision::managed) continue;

    auto center = context.library->find_item_center(change.item_id);
    if (!center)
      return std::unexpected(preflight_failure(change.item_id, center.error().message()));
    if (!*center) {
      return std::unexpected(preflight_failure(change.item_id, "managed candidate has no center"));
    }
    digest_field(digest, canonical_text(**center));
    // A skill that stays managed still has its center in the token, but it loses nothing and gets
    // no removal entry.
    if (change.decision == Decision::managed) continue;

    if (!context.managed_skills) {
      return std::unexpected(
          preflight_failure(change.item_id, "the managed skill query is not available"));
    }
    auto impact = context.managed_skills->load_managed_skill((*center)->id);
    if (!impact) {
      PreflightError mapped = map_preflight_error(change.item_id, impact.error());
      return std::unexpected(DiscoveryError::item_failed(std::move(mapped.context), mapped.code,
                                                         std::move(mapped.message)));
    }
    // The center and its impact come from two separate reads. If the id or the artifact hash
    // differs between them, the removal would describe one state and the token another, so the
    // preview fails.
    if (impact->center_id != (*center)->id || impact->artifact_hash != (*center)->artifact_hash) {
      return std::unexpected(
          preflight_failure(change.item_id, "center changed while reading removal impact"));
    }
    digest_field(digest, canonical_text(*impact));
    DecisionRemoval removal;
    removal.item_id = change.item_id;
    removal.center_id = (*center)->id;
    removal.name = (*center)->name;
    removal.source_id = item.source_id;
    removal.source_location = item.source_locator;
    removal.relative_path = item.relative_path;
    removal.decision = change.decision;
    removal.references = std::move(*impact);
    preview.removals.push_back(std::move(removal));
  }
  // An empty batch also gets a token, the digest of no fields, with an empty list of removals.
  preview.confirmation = digest.finish_hex();
  return preview;
}

}  // namespace detail

// No claim on the candidates is taken here, so they may change once this returns.
// set_discovery_decisions computes the token again under its claim and refuses a confirmation that
// no longer matches.
std::expected<DecisionPreview, DiscoveryError> DiscoveryService::preview_discovery_decisions(
    const std::vector<DecisionChange>& changes) const {
  return detail::preview_decision_impact(*decisions_, changes);
}

}  // namespace corvane::discovery
