/*
 * Removes a batch of managed items, one after another, once the whole batch has passed its checks.
 * If a skill has other origins, only the requested origin is dropped; the last origin takes the
 * skill with it through store_remove_skill. Both the check and the removal look up the origin
 * count themselves, because removals earlier in the batch can change it. A failure tells the
 * caller which item failed, which were removed and which were not.
 */
#include "corvane/lifecycle/removal/managed_releases.hpp"

#include "corvane/base/try.hpp"
#include "corvane/lifecycle/removal/skill_removal.hpp"
#include "corvane/persistence/catalog/usage_queries.hpp"

namespace corvane::lifecycle {
namespace {

using persistence::LibraryError;
using persistence::LibraryResult;

// The skill's users must all be active for the skill to go.
LibraryResult<void> check_release_agents_active(const persistence::StateStore& store,
                                                const std::string& center_id) {
  auto inactive = persistence::inactive_agents_using_center(store, center_id);
  if (!inactive) return std::unexpected(LibraryError::repository(std::move(inactive.error())));
  // The outer result holds a query error and the inner optional may hold no list; a missing list
  // and an empty one both pass.
  if (*inactive && !(*inactive)->empty()) {
    return std::unexpected(LibraryError::agent_extensions_inactive(std::move(**inactive)));
  }
  return {};
}

// Compares by id, not by position: for requests A, B, A with A failed, only B is returned.
std::vector<std::string> item_ids_except(const std::vector<RemovalRequest>& requests,
                                         std::string_view failed) {
  std::vector<std::string> ids;
  for (const auto& request : requests) {
    if (request.item_id != failed) ids.push_back(request.item_id);
  }
  return ids;
}

std::expected<void, RemovalBatchFailure> check_removals(
    const persistence::StateStore& store, LibraryResolver& library,
    const std::vector<RemovalRequest>& requests) {
  for (const auto& request : requests) {
    auto checked = [&]() -> LibraryResult<void> {
      auto center = CORVANE_TRY(library.center_by_origin_item(request.item_id));
      // An item without a skill passes here and is reported by release_request when its turn
      // comes.
      if (!center) return {};
      const auto origins = CORVANE_TRY(library.origin_count(center->id));
      // The skill stays while another origin holds it, so neither its agents nor its folders
      // matter for this item.
      if (origins >= 2) return {};
      CORVANE_TRY(check_release_agents_active(store, center->id));
      // A folder that may not be written stops the batch before any skill of it goes.
      if (auto writable = check_removal_folders_writable(store, center->id); !writable)
        return std::unexpected(removal_failure_of(std::move(writable).error()));
      return {};
    }();
    if (!checked) {
      // Nothing has been removed at this point, so the removed list is empty and the pending list
      // also takes in the items that were checked before the failed one.
      return std::unexpected(RemovalBatchFailure{std::move(checked.error()),
                                                 request.item_id,
                                                 {},
                                                 item_ids_except(requests, request.item_id)});
    }
  }
  return {};
}

LibraryResult<void> release_request(const persistence::StateStore& store, LibraryResolver& library,
                                    const std::optional<std::filesystem::path>& git,
                                    const persistence::EntryScopeBuilder& pending_scope,
                                    const RemovalRequest& request) {
  auto center = CORVANE_TRY(library.center_by_origin_item(request.item_id));
  if (!center) {
    return std::unexpected(LibraryError::removal_failed(
        std::string(k_removal_skill_not_found),
        std::string(k_managed_skill_not_found_prefix) + request.item_id));
  }
  const auto origins = CORVANE_TRY(library.origin_count(center->id));
  if (origins >= 2) return library.remove_shared_origin(request.item_id, request.decision);

  auto impact = query_managed_skill(store, center->id);
  if (!impact) return std::unexpected(removal_failure_of(std::move(impact.error())));
  // Checked again because the batch check may have stopped short of it. Take a skill with two
  // origins, both in the batch: each sees a count of 2 up front and skips the agents, but once the
  // first origin is dropped the second finds a count of 1 and removes the whole skill.
  CORVANE_TRY(check_release_agents_active(store, center->id));
  SkillRemovalRequest removal;
  // Must be read before `impact` is moved from on the next line. The decision is passed on only
  // when the skill has both a source and a source item.
  const bool has_origin = impact->source_id.has_value() && impact->source_item_id.has_value();
  removal.impact = std::move(*impact);
  if (has_origin) removal.decision = request.decision;
  SkillRemovalContext context;
  // An absent Git path is handed on as an empty path.
  context.git = git.value_or(std::filesystem::path());
  context.pending_scope = pending_scope;
  auto removed = store_remove_skill(store, context, removal);
  if (!removed) return std::unexpected(removal_failure_of(std::move(removed.error())));
  return {};
}

}  // namespace

std::expected<void, RemovalBatchFailure> remove_managed_items(
    const persistence::StateStore& store, LibraryResolver& library,
    const std::optional<std::filesystem::path>& git,
    const persistence::EntryScopeBuilder& pending_scope,
    const std::vector<RemovalRequest>& requests) {
  CORVANE_TRY(check_removals(store, library, requests));
  std::vector<std::string> removed;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto done = release_request(store, library, git, pending_scope, requests[i]);
    if (!done) {
      // Items already removed stay removed. With A, B and C requested and B failing, the failure
      // lists A as removed, B as failed and C as pending.
      std::vector<std::string> pending;
      for (std::size_t j = i + 1; j < requests.size(); ++j) pending.push_back(requests[j].item_id);
      return std::unexpected(RemovalBatchFailure{std::move(done.error()), requests[i].item_id,
                                                 std::move(removed), std::move(pending)});
    }
    removed.push_back(requests[i].item_id);
  }
  return {};
}

LibraryError removal_failure_of(std::string message) {
  return LibraryError::removal_failed(std::string(k_skill_removal_failed), std::move(message));
}

// Inactive agents take precedence: when the list is not empty the message is dropped and the error
// carries the agent ids instead.
LibraryError removal_failure_of(std::string message, std::vector<std::string> inactive_agent_ids) {
  if (!inactive_agent_ids.empty()) {
    return LibraryError::agent_extensions_inactive(std::move(inactive_agent_ids));
  }
  return removal_failure_of(std::move(message));
}

}  // namespace corvane::lifecycle
