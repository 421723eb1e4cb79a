/*
 * Serves library operations on managed skills, partly by forwarding to the store port and partly
 * by calling persistence and lifecycle functions on the store. Lookups, ingest, adoption and
 * origin counts pass straight through, while content reads, content replacement and batch removal
 * do their own work here. Batch removal checks the list first and then removes one item at a time,
 * either releasing one origin or taking the whole skill. Failures from below become LibraryError
 * values, and inactive agents keep an error kind of their own.
 */
#include "corvane/discovery/library/managed_library_port.hpp"

#include "corvane/lifecycle/content/skill_content_changes.hpp"
#include "corvane/lifecycle/entries/application_rows.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/lifecycle/removal/skill_removal.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/catalog/usage_queries.hpp"
#include "corvane/persistence/records/content_mutation.hpp"

namespace corvane::discovery {
namespace {

constexpr std::string_view k_center_content_missing = "center_content_missing";
constexpr std::string_view k_skill_removal_failed = "skill_removal_failed";

std::unexpected<LibraryError> repository_failure(std::string text) {
  return std::unexpected(LibraryError::repository(std::move(text)));
}

}  // namespace

LibraryError removal_failure_of(std::string message) {
  return LibraryError::removal_failed(std::string(k_skill_removal_failed), std::move(message));
}

// A non-empty agent list wins and the message is then dropped; with an empty list the result is
// the plain removal failure.
LibraryError removal_failure_of(std::string message, std::vector<std::string> inactive_agent_ids) {
  if (!inactive_agent_ids.empty()) {
    return LibraryError::agent_extensions_inactive(std::move(inactive_agent_ids));
  }
  return removal_failure_of(std::move(message));
}

LibraryResult<ContentBundle> ManagedLibraryPort::read_center_content(const CenterSnapshot& center) {
  // The origin item's id is passed when the center has one; otherwise the center's own id takes
  // its place.
  persistence::ContentObservation seen =
      persistence::inspect_stored_artifact(store_.content_root(), center.artifact_hash, center.name,
                                           center.origin_item_id.value_or(center.id));
  // Missing content gets a fixed code, while unreadable content carries the reason found by the
  // inspection. Both kinds must be ruled out before the bundle is moved out.
  if (seen.kind == persistence::ContentObservation::Kind::missing) {
    return repository_failure(std::string(k_center_content_missing));
  }
  if (seen.kind == persistence::ContentObservation::Kind::unreadable) {
    return repository_failure(std::move(seen.reason));
  }
  return std::move(seen.bundle);
}

LibraryResult<std::optional<CenterSnapshot>> ManagedLibraryPort::find_item_center(
    std::string_view item_id) {
  return store_port_->find_item_center(item_id);
}

LibraryResult<void> ManagedLibraryPort::check_ingest(const ContentBundle& bundle) {
  return store_port_->check_ingest(bundle);
}

LibraryResult<std::optional<CenterSnapshot>> ManagedLibraryPort::find_center_by_name(
    std::string_view name) {
  return store_port_->find_center_by_name(name);
}

LibraryResult<ContentHash> ManagedLibraryPort::measure_center_content(
    std::string_view artifact_hash) {
  auto measured =
      persistence::stored_artifact_content_hash(store_.content_root(), std::string(artifact_hash));
  // The result has two layers: the outer one fails when measuring fails, and the inner one is
  // empty when there is no hash to give, which is reported as missing content. Only after both
  // tests may the value be dereferenced twice.
  if (!measured) return repository_failure(std::move(measured).error());
  if (!*measured) return repository_failure(std::string(k_center_content_missing));
  return std::move(**measured);
}

LibraryResult<CenterSnapshot> ManagedLibraryPort::ingest(const ContentBundle& bundle) {
  return store_port_->ingest(bundle);
}

IngestBatchResult ManagedLibraryPort::ingest_batch(const std::vector<ContentBundle>& bundles) {
  return store_port_->ingest_batch(bundles);
}

LibraryResult<CenterSnapshot> ManagedLibraryPort::adopt_item(std::string_view center_id,
                                                             std::string_view item_id) {
  return store_port_->adopt_item(center_id, item_id);
}

LibraryResult<void> ManagedLibraryPort::replace_center_content(std::string_view center_id,
                                                               const ContentBundle& content) {
  auto center = lifecycle::load_center_with_origin(store_, std::string(center_id));
  // A failed load and an absent skill are separate outcomes, so both are tested before the center
  // itself is used below.
  if (!center) return repository_failure(std::move(center).error());
  if (!*center) return repository_failure("Skill was not found: " + std::string(center_id));
  // An unset git_ is not called; it gives an empty optional, which is passed on as it is.
  const std::optional<std::filesystem::path> git = git_ ? git_() : std::nullopt;
  auto changed = lifecycle::content::store_sync_skill(
      store_, **center, content, persistence::k_reason_conflict_resolution, git, std::nullopt,
      lifecycle::recovery::default_entry_scope_builder());
  if (!changed) {
    // The agent list is looked at before the message, so the caller gets the ids of the inactive
    // agents and not just a text.
    if (!changed.error().inactive_agent_ids.empty()) {
      return std::unexpected(
          LibraryError::agent_extensions_inactive(std::move(changed.error().inactive_agent_ids)));
    }
    return repository_failure(std::move(changed.error().message));
  }
  return {};
}

LibraryResult<std::uint64_t> ManagedLibraryPort::count_center_origins(std::string_view center_id) {
  return store_port_->count_center_origins(center_id);
}

LibraryResult<void> ManagedLibraryPort::remove_managed_item(std::string_view item_id,
                                                            UnmanagedDecision decision) {
  return store_port_->remove_managed_item(item_id, decision);
}

// Works through the requests in order and stops at the first failure; items already removed stay
// removed. If A, B and C are requested and B fails during the removal pass, the failure names B,
// lists A as removed and C as pending. An empty request list succeeds.
std::expected<void, RemovalBatchFailure> ManagedLibraryPort::remove_managed_items(
    const std::vector<RemovalRequest>& requests) {
  auto fail = [&](std::size_t index, LibraryError error, std::vector<std::string> removed) {
    RemovalBatchFailure failure{std::move(error), requests[index].item_id, std::move(removed), {}};
    for (std::size_t i = index + 1; i < requests.size(); ++i) {
      failure.pending_item_ids.push_back(requests[i].item_id);
    }
    return std::unexpected(std::move(failure));
  };

  // Check pass: nothing is removed unless every skill that would go whole may leave its agents.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto center = store_port_->find_item_center(requests[i].item_id);
    if (!center) return fail(i, std::move(center).error(), {});
    // An item without a center has no agents to check; the removal pass turns it into a failure
    // when it gets there.
    if (!*center) continue;
    auto origins = store_port_->count_center_origins((*center)->id);
    if (!origins) return fail(i, std::move(origins).error(), {});
    // Another origin keeps the skill in place, so the agents that use it do not matter for this
    // item.
    if (*origins > 1) continue;
    auto blocked = persistence::inactive_agents_using_center(store_, (*center)->id);
    if (!blocked) return fail(i, LibraryError::repository(std::move(blocked).error()), {});
    // An empty optional and an empty list both mean that no agent stands in the way.
    if (*blocked && !(*blocked)->empty()) {
      return fail(i, LibraryError::agent_extensions_inactive(std::move(**blocked)), {});
    }
  }

  std::vector<std::string> removed;
  // Asked for once and then used for the whole batch.
  const std::optional<std::filesystem::path> git = git_ ? git_() : std::nullopt;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const RemovalRequest& request = requests[i];
    auto center = store_port_->find_item_center(request.item_id);
    if (!center) return fail(i, std::move(center).error(), std::move(removed));
    if (!*center) {
      return fail(
          i,
          LibraryError::removal_failed(std::string(lifecycle::k_removal_skill_not_found),
                                       "managed Skill was not found for " + request.item_id),
          std::move(removed));
    }
    // Counted again because earlier rounds of this loop change the number. Two requests for the
    // two origins of one skill both see 2 in the check pass; here the second one sees 1 once the
    // first is released, and so takes the whole-skill path with its own agent check.
    auto origins = store_port_->count_center_origins((*center)->id);
    if (!origins) return fail(i, std::move(origins).error(), std::move(removed));
    if (*origins > 1) {
      if (auto released = store_port_->remove_managed_item(request.item_id, request.decision);
          !released) {
        return fail(i, std::move(released).error(), std::move(removed));
      }
      removed.push_back(request.item_id);
      continue;
    }
    // The skill's only origin: the skill goes whole, with its managed entries.
    auto blocked = persistence::inactive_agents_using_center(store_, (*center)->id);
    if (!blocked)
      return fail(i, removal_failure_of(std::move(blocked).error()), std::move(removed));
    if (*blocked && !(*blocked)->empty()) {
      return fail(i, LibraryError::agent_extensions_inactive(std::move(**blocked)),
                  std::move(removed));
    }
    // The impact is loaded just before the removal and handed over inside the request, together
    // with the caller's decision.
    auto impact = lifecycle::query_managed_skill(store_, (*center)->id);
    if (!impact) return fail(i, removal_failure_of(std::move(impact).error()), std::move(removed));
    lifecycle::SkillRemovalContext context;
    // An absent git path is handed on as an empty path here, not as an empty optional.
    context.git = git.value_or(std::filesystem::path());
    context.pending_scope = lifecycle::recovery::default_entry_scope_builder();
    auto gone = lifecycle::store_remove_skill(
        store_, context, lifecycle::SkillRemovalRequest{std::move(*impact), request.decision});
    if (!gone) return fail(i, removal_failure_of(std::move(gone).error()), std::move(removed));
    // Added only after the removal has succeeded, so a later failure reports finished work alone
    // in its removed list.
    removed.push_back(request.item_id);
  }
  return {};
}

LibraryResult<persistence::SourceRemovalPlan> ManagedLibraryPort::list_item_origins(
    std::string_view item_id) {
  return store_port_->list_item_origins(item_id);
}

base::MessageResult<lifecycle::ContentRemovalImpact> StoreManagedSkillQuery::load_managed_skill(
    std::string_view center_id) const {
  // The same query that batch removal runs before it takes a whole skill away.
  return lifecycle::query_managed_skill(store_, center_id);
}

}  // namespace corvane::discovery
