/*
 * Connects library operations on stored skills to the catalog, the lifecycle functions and the
 * store. Replacing content runs its checks first, saves any in-place edits as a version, and then
 * commits the new content through the same commit helper. Removing a batch checks every request
 * before the first removal, then removes entries one by one and stops at the first failure.
 * Whether a removal takes the whole skill or is left to the library depends on how many origins
 * the skill's center has. Failures from the lower layers are turned into LibraryError values on
 * the way out.
 */
#include "corvane/bootstrap/runtime/catalog_adapters.hpp"

#include "corvane/base/try.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/lifecycle/content/skill_content_changes.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/lifecycle/removal/skill_removal.hpp"

namespace corvane::bootstrap {
namespace {

std::unexpected<LibraryError> repository_failure(std::string text) {
  return std::unexpected(LibraryError::repository(std::move(text)));
}

// A refused content change: the agents that block it, or its text.
LibraryError sync_error(lifecycle::content::SyncFailure failure) {
  // Blocking agents take precedence: when ids are present, the failure's message is dropped and
  // the caller gets the ids instead.
  if (!failure.inactive_agent_ids.empty()) {
    return LibraryError::agent_extensions_inactive(std::move(failure.inactive_agent_ids));
  }
  return LibraryError::repository(std::move(failure.message));
}

// The skill's users must all be active for the skill to change.
LibraryResult<void> check_agents_active(const lifecycle::CatalogPort& catalog,
                                        const std::string& center_id) {
  auto inactive = catalog.inactive_agents_using_center(center_id);
  if (!inactive) return repository_failure(std::move(inactive.error()));
  // The lookup has three outcomes: an error, no list, or a list. No list and an empty list both
  // mean that nothing blocks the change.
  if (*inactive && !(*inactive)->empty()) {
    return std::unexpected(LibraryError::agent_extensions_inactive(std::move(**inactive)));
  }
  return {};
}

// Matches by id, not by position, so a repeated request for the failed item is left out too. For
// requests a, b, c with b failing, the result is a, c.
std::vector<std::string> item_ids_except(const std::vector<discovery::RemovalRequest>& requests,
                                         std::string_view failed) {
  std::vector<std::string> ids;
  for (const auto& request : requests) {
    if (request.item_id != failed) ids.push_back(request.item_id);
  }
  return ids;
}

}  // namespace

// Gives no path both when there is no git_ object and when it finds nothing, so callers handle a
// single case. Replacement refuses to go on without a path, while removal continues with an empty
// one.
std::optional<std::filesystem::path> CatalogAdapters::current_git() const {
  if (!git_) return std::nullopt;
  auto found = git_->current();
  if (!found) return std::nullopt;
  return std::filesystem::path(found->path);
}

LibraryResult<persistence::ContentBundle> CatalogAdapters::read_center_content(
    const persistence::CenterSnapshot& center) const {
  auto stored = catalog_->read_center_artifact(center);
  if (!stored) return repository_failure(std::move(stored.error()));
  // The outer result reports a failed read and the inner one absent content; both become
  // repository errors, the second with a fixed text.
  if (!*stored) return repository_failure(std::string(k_center_content_missing));
  return std::move(**stored);
}

LibraryResult<std::string> CatalogAdapters::measure_center_content(
    std::string_view artifact_hash) const {
  auto measured = catalog_->stored_artifact_content_hash(std::string(artifact_hash));
  if (!measured) return repository_failure(std::move(measured.error()));
  if (!*measured) return repository_failure(std::string(k_center_content_missing));
  return std::move(**measured);
}

LibraryResult<lifecycle::content::ContentChangeOutcome> CatalogAdapters::replace_center_content(
    std::string_view center_id, const persistence::ContentBundle& replacement) const {
  const std::string id(center_id);
  auto loaded = catalog_->load_center(id);
  if (!loaded) return repository_failure(std::move(loaded.error()));
  if (!*loaded) return repository_failure(std::string(k_skill_not_found_prefix) + id);
  persistence::CenterSnapshot center = std::move(**loaded);

  // Names are compared by key, so a replacement whose name differs in spelling but has the same
  // key is accepted. The stored spelling is put back before the commit.
  if (content_contracts::name_key(replacement.name) != content_contracts::name_key(center.name)) {
    return repository_failure(std::string(k_replacement_mismatch));
  }
  // This and the checks below run before the first commit, so a refusal here leaves the store
  // without a half-finished replacement.
  CORVANE_TRY(check_agents_active(*catalog_, id));
  const auto git = current_git();
  if (!git) return repository_failure(std::string(k_replacement_requires_git));
  if (auto valid = content_contracts::validate_content_bundle(replacement); !valid) {
    return repository_failure(valid.error().message());
  }

  auto stored = catalog_->read_center_artifact(center);
  if (!stored) return repository_failure(std::move(stored.error()));
  if (!*stored) return repository_failure(std::string(k_center_artifact_missing));
  // Content edited in place (agents' entries link into it) is kept as a version before it is
  // replaced, so the replacement never loses it.
  if (persistence::content_hash(**stored) != center.artifact_hash) {
    auto saved = CORVANE_TRY(commit(center, **stored, k_reason_center_changes, *git));
    // The second commit must start from the snapshot the first one returned; the one loaded above
    // no longer describes the latest version. If the second commit then fails, the saved edits
    // remain as a version.
    center = std::move(saved.center);
  }

  persistence::ContentBundle renamed = replacement;
  renamed.name = center.name;
  return commit(center, renamed, k_reason_conflict_resolution, *git);
}

LibraryResult<lifecycle::content::ContentChangeOutcome> CatalogAdapters::commit(
    const persistence::CenterSnapshot& center, const persistence::ContentBundle& content,
    std::string_view reason, const std::filesystem::path& git) const {
  auto committed =
      lifecycle::content::store_sync_skill(store_, center, content, reason, git, std::nullopt,
                                           lifecycle::recovery::default_entry_scope_builder());
  if (!committed) return std::unexpected(sync_error(std::move(committed.error())));
  return std::move(*committed);
}

// Changes nothing itself, so a refusal means no item was removed: the removed list is empty and
// the other ids are reported as pending. An item without a center passes here and is refused later
// by remove_entry.
std::expected<void, discovery::RemovalBatchFailure> CatalogAdapters::check_removals(
    discovery::LibraryPort& library, const std::vector<discovery::RemovalRequest>& requests) const {
  for (const auto& request : requests) {
    // The lambda gives CORVANE_TRY a LibraryResult to return from, so an error from any step lands
    // in one place, where the item id and pending ids are added.
    auto checked = [&]() -> LibraryResult<void> {
      auto center = CORVANE_TRY(library.find_item_center(request.item_id));
      if (!center) return {};
      const auto origins = CORVANE_TRY(library.count_center_origins(center->id));
      // With two or more origins the skill isn't removed as a whole, so its agents needn't be
      // active.
      if (origins >= 2) return {};
      return check_agents_active(*catalog_, center->id);
    }();
    if (!checked) {
      return std::unexpected(
          discovery::RemovalBatchFailure{std::move(checked.error()),
                                         request.item_id,
                                         {},
                                         item_ids_except(requests, request.item_id)});
    }
  }
  return {};
}

LibraryResult<void> CatalogAdapters::remove_entry(discovery::LibraryPort& library,
                                                  const discovery::RemovalRequest& request) const {
  auto center = CORVANE_TRY(library.find_item_center(request.item_id));
  if (!center) {
    return std::unexpected(LibraryError::removal_failed(
        std::string(lifecycle::k_removal_skill_not_found),
        std::string(k_managed_skill_not_found_prefix) + request.item_id));
  }
  // Counted again rather than carried over from check_removals, because earlier removals in the
  // batch may have changed it. If two requests share a center with 2 origins, both pass the first
  // check; should the first removal lower the count to 1, the second takes the whole-skill path
  // below, with its own agent check.
  const auto origins = CORVANE_TRY(library.count_center_origins(center->id));
  if (origins >= 2) return library.remove_managed_item(request.item_id, request.decision);

  auto impact = catalog_->load_managed_skill(center->id);
  if (!impact) {
    return std::unexpected(
        LibraryError::removal_failed(std::string(k_skill_removal_failed), impact.error()));
  }
  CORVANE_TRY(check_agents_active(*catalog_, center->id));
  lifecycle::SkillRemovalRequest removal;
  // Must be worked out before impact is moved into the request on the next line. The caller's
  // decision is passed on only when the skill has both a source and a source item.
  const bool has_origin = impact->source_id.has_value() && impact->source_item_id.has_value();
  removal.impact = std::move(*impact);
  if (has_origin) removal.decision = request.decision;
  lifecycle::SkillRemovalContext context;
  context.git = current_git().value_or(std::filesystem::path());
  context.pending_scope = lifecycle::recovery::default_entry_scope_builder();
  auto removed = lifecycle::store_remove_skill(store_, context, removal);
  if (!removed) {
    return std::unexpected(LibraryError::removal_failed(std::string(k_skill_removal_failed),
                                                        std::move(removed.error())));
  }
  return {};
}

// Not all-or-nothing once removal starts: entries already removed stay removed, and the failure
// tells the caller how far the batch got. For requests a, b, c with b failing in the loop, removed
// is a, the failed item is b and pending is c.
std::expected<void, discovery::RemovalBatchFailure> CatalogAdapters::remove_managed_items(
    discovery::LibraryPort& library, const std::vector<discovery::RemovalRequest>& requests) const {
  CORVANE_TRY(check_removals(library, requests));
  std::vector<std::string> removed;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto done = remove_entry(library, requests[i]);
    if (!done) {
      std::vector<std::string> pending;
      for (std::size_t j = i + 1; j < requests.size(); ++j) pending.push_back(requests[j].item_id);
      return std::unexpected(discovery::RemovalBatchFailure{
          std::move(done.error()), requests[i].item_id, std::move(removed), std::move(pending)});
    }
    // Recorded only after success, so the failed item never appears among the removed ones.
    removed.push_back(requests[i].item_id);
  }
  return {};
}

}  // namespace corvane::bootstrap
