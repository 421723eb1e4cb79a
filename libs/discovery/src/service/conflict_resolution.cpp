// Same-name conflicts with library skills: comparing a candidate with the skill that holds its
// name, and resolving the conflict by giving the skill the candidate's content or by taking the
// candidate in under a new name.
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/discovery/service/discovery_service.hpp"
#include "corvane/lifecycle/entries/skill_name_check.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"
#include "service/decision_internals.hpp"

namespace corvane::discovery {
namespace {

using detail::preflight_failure;

std::expected<ContentBundle, DiscoveryError> read_content(
    const DecisionContext& context, const StoredItem& item,
    std::optional<std::chrono::milliseconds> provider_wait = std::nullopt) {
  auto bundle = provider_wait ? context.content->read_candidate_content_within(item, *provider_wait)
                              : context.content->read_candidate_content(item);
  if (!bundle) {
    return std::unexpected(DiscoveryError::item_failed(
        item.id, bundle.error().code, bundle.error().message, bundle.error().entry));
  }
  return std::move(*bundle);
}

std::expected<void, DiscoveryError> check_conflict_rename(const DecisionContext& context,
                                                          const std::string& item_id,
                                                          const std::optional<std::string>& name,
                                                          ContentBundle content) {
  const std::string normalized = name ? content_contracts::normalize_name(*name) : std::string();
  if (normalized.empty()) {
    return std::unexpected(
        DiscoveryError::item_failed(item_id, k_conflict_unresolved, "new name is required"));
  }
  // A name the user typed becomes the skill's folder name in every agent and its key in every
  // backup: one that no agent's disk can hold, or that a backup cannot name, is refused before
  // anything is taken in.
  if (!lifecycle::portable_skill_name(normalized) ||
      !snapshot_format::object_key_from_name(normalized)) {
    return std::unexpected(DiscoveryError::item_failed(item_id, lifecycle::k_invalid_skill_name,
                                                       "new Skill name cannot name a folder"));
  }
  auto taken = context.library->find_center_by_name(normalized);
  if (!taken) return std::unexpected(preflight_failure(item_id, taken.error().message()));
  if (*taken) {
    return std::unexpected(DiscoveryError::item_failed(item_id, k_skill_name_conflict,
                                                       "new Skill name is already in use"));
  }
  content.name = normalized;
  if (auto ingested = context.library->ingest(content); !ingested) {
    return std::unexpected(preflight_failure(item_id, ingested.error().message()));
  }
  return {};
}

std::expected<void, DiscoveryError> resolve_conflict_decision(
    const DecisionContext& context, const std::string& item_id, ConflictResolution resolution,
    const std::optional<std::string>& new_name, std::chrono::milliseconds provider_wait) {
  const StoredItem item = CORVANE_TRY(detail::load_candidate(context, item_id));
  // Read under the store's lock: a provider busy beyond the wait answers "source_busy".
  ContentBundle content = CORVANE_TRY(read_content(context, item, provider_wait));
  // Whether it replaces a skill's content or comes in under a new name, a candidate larger than
  // the library keeps is refused with that reason before any copy.
  if (auto bounded = content_contracts::check_skill_bounds(content); !bounded) {
    return std::unexpected(DiscoveryError::item_failed(
        item_id, content_contracts::k_skill_too_large_code, std::move(bounded).error()));
  }
  content.name = content_contracts::normalize_name(content.name);
  auto found = context.library->find_center_by_name(content.name);
  if (!found) return std::unexpected(preflight_failure(item_id, found.error().message()));

  if (!*found) {
    if (item.decision != Decision::pending) {
      return std::unexpected(DiscoveryError::item_failed(item_id, k_stale_candidate,
                                                         "candidate is no longer pending"));
    }
    if (resolution == ConflictResolution::rename) {
      return check_conflict_rename(context, item_id, new_name, std::move(content));
    }
    // Taken in under its own name, as a take-in would: one no backup can carry is refused.
    if (auto refused = detail::unkeepable_name(item_id, content.name)) {
      return std::unexpected(std::move(*refused));
    }
    if (auto checked = context.library->check_ingest(content); !checked) {
      return std::unexpected(preflight_failure(item_id, checked.error().message()));
    }
    if (auto ingested = context.library->ingest(content); !ingested) {
      return std::unexpected(preflight_failure(item_id, ingested.error().message()));
    }
    return {};
  }

  const CenterSnapshot& center = **found;
  auto measured = context.library->measure_center_content(center.artifact_hash);
  if (!measured) return std::unexpected(preflight_failure(item_id, measured.error().message()));
  if (*measured == content_contracts::content_hash(content)) {
    // No conflict is left: the skill already holds the candidate's content. The candidate joins
    // it (unless it is in the library already), so that the resolution is never reported done
    // while the candidate stays outside.
    auto current = context.library->find_item_center(item_id);
    if (!current) return std::unexpected(preflight_failure(item_id, current.error().message()));
    if (!*current) {
      if (auto joined = context.library->adopt_item(center.id, item_id); !joined) {
        return std::unexpected(preflight_failure(item_id, joined.error().message()));
      }
    }
    return {};
  }
  if (resolution == ConflictResolution::rename) {
    return check_conflict_rename(context, item_id, new_name, std::move(content));
  }
  if (auto replaced = context.library->replace_center_content(center.id, content); !replaced) {
    if (const auto* blocked = replaced.error().get_if<LibraryError::AgentExtensionsInactive>()) {
      return std::unexpected(DiscoveryError::agent_extensions_inactive(blocked->agent_ids));
    }
    return std::unexpected(preflight_failure(item_id, replaced.error().message()));
  }
  return {};
}

}  // namespace

std::expected<std::string, DiscoveryError> DiscoveryService::resolve_discovery_conflict(
    std::string_view item_id, ConflictResolution resolution,
    const std::optional<std::string>& new_name) const {
  const std::string id(item_id);
  auto lock = managed_state_->claim_candidates({id});
  if (!lock) {
    return std::unexpected(
        DiscoveryError::item_failed(id, lock.error().code, lock.error().message));
  }
  CORVANE_TRY(
      resolve_conflict_decision(*decisions_, id, resolution, new_name, decision_read_wait_));
  return id;
}

std::expected<content_contracts::ContentComparison, DiscoveryError>
DiscoveryService::compare_with_library_skill(std::string_view item_id) const {
  const DecisionContext& context = *decisions_;
  const std::string id(item_id);
  const StoredItem item = CORVANE_TRY(detail::load_candidate(context, id));
  const ContentBundle incoming = CORVANE_TRY(read_content(context, item));
  auto found = context.library->find_center_by_name(incoming.name);
  if (!found) return std::unexpected(preflight_failure(id, found.error().message()));
  if (!*found) {
    return std::unexpected(preflight_failure(id, "same-name library Skill was not found"));
  }
  auto library = context.library->read_center_content(**found);
  if (!library) return std::unexpected(preflight_failure(id, library.error().message()));
  auto comparison = content_contracts::compare_content_bundles(*library, incoming);
  if (!comparison) return std::unexpected(preflight_failure(id, comparison.error().message()));
  return std::move(*comparison);
}

}  // namespace corvane::discovery
