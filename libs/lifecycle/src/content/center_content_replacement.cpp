/*
 * Reads a skill's stored content and replaces it with other content, turning the failures of the
 * layers below into LibraryError. A replacement first passes a row of checks: the skill exists,
 * the names match, no user of it is inactive, git is given, and the bundle is valid and within
 * bounds. Then come one or two syncs: the first keeps content that was edited in place, the second
 * puts the replacement in. The second sync starts from the center the first one returned, so the
 * two cannot be swapped or run from the same snapshot.
 */
#include "corvane/lifecycle/content/center_content_replacement.hpp"

#include "corvane/base/try.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/lifecycle/content/skill_content_changes.hpp"
#include "corvane/lifecycle/entries/application_rows.hpp"
#include "corvane/lifecycle/entries/stored_content.hpp"
#include "corvane/persistence/catalog/usage_queries.hpp"
#include "corvane/persistence/records/content_mutation.hpp"

namespace corvane::lifecycle::content {
namespace {

using persistence::LibraryError;
using persistence::LibraryResult;

std::unexpected<LibraryError> replacement_failure(std::string text) {
  return std::unexpected(LibraryError::repository(std::move(text)));
}

// A refused content change: the agents that block it, or its text.
LibraryError replacement_sync_error(SyncFailure failure) {
  // The list of agents wins over the text: with even one id in it the caller gets the agents error
  // and the message is dropped.
  if (!failure.inactive_agent_ids.empty()) {
    return LibraryError::agent_extensions_inactive(std::move(failure.inactive_agent_ids));
  }
  return LibraryError::repository(std::move(failure.message));
}

// The skill's users must all be active for the skill to change.
LibraryResult<void> check_replacement_agents_active(const persistence::StateStore& store,
                                                    const std::string& center_id) {
  auto inactive = persistence::inactive_agents_using_center(store, center_id);
  if (!inactive) return replacement_failure(std::move(inactive.error()));
  // No list and an empty list both mean that nothing blocks the change.
  if (*inactive && !(*inactive)->empty()) {
    return std::unexpected(LibraryError::agent_extensions_inactive(std::move(**inactive)));
  }
  return {};
}

// Both syncs of a replacement pass through here, so their failures are reported alike.
LibraryResult<ContentChangeOutcome> commit_replacement(
    const persistence::StateStore& store, const persistence::CenterSnapshot& center,
    const persistence::ContentBundle& content, std::string_view reason,
    const std::filesystem::path& git, const persistence::EntryScopeBuilder& pending_scope) {
  auto committed =
      store_sync_skill(store, center, content, reason, git, std::nullopt, pending_scope);
  if (!committed) return std::unexpected(replacement_sync_error(std::move(committed.error())));
  return std::move(*committed);
}

}  // namespace

LibraryResult<persistence::ContentBundle> read_center_content(
    const persistence::StateStore& store, const persistence::CenterSnapshot& center) {
  // A read that fails keeps its own text, while one that succeeds but finds nothing becomes
  // k_center_content_missing, so a caller gets either a bundle or an error.
  auto stored = read_center_artifact(store, center);
  if (!stored) return replacement_failure(std::move(stored.error()));
  if (!*stored) return replacement_failure(std::string(k_center_content_missing));
  return std::move(**stored);
}

LibraryResult<std::string> measure_center_content(const persistence::StateStore& store,
                                                  std::string_view artifact_hash) {
  auto measured = stored_center_content_hash(store, std::string(artifact_hash));
  if (!measured) return replacement_failure(std::move(measured.error()));
  if (!*measured) return replacement_failure(std::string(k_center_content_missing));
  return std::move(**measured);
}

LibraryResult<ContentChangeOutcome> replace_center_content(
    const persistence::StateStore& store, std::string_view center_id,
    const persistence::ContentBundle& replacement, const std::optional<std::filesystem::path>& git,
    const persistence::EntryScopeBuilder& pending_scope) {
  const std::string id(center_id);
  auto loaded = load_center_with_origin(store, id);
  if (!loaded) return replacement_failure(std::move(loaded.error()));
  if (!*loaded) return replacement_failure(std::string(k_skill_not_found_prefix) + id);
  persistence::CenterSnapshot center = std::move(**loaded);

  // The keys are compared, not the names, so a differently spelled name with the same key is
  // accepted here.
  if (content_contracts::name_key(replacement.name) != content_contracts::name_key(center.name)) {
    return replacement_failure(std::string(k_replacement_mismatch));
  }
  // Asked before the git and bundle checks, so blocking agents are reported even when git is
  // missing too.
  CORVANE_TRY(check_replacement_agents_active(store, id));
  if (!git) return replacement_failure(std::string(k_replacement_requires_git));
  if (auto valid = content_contracts::validate_content_bundle(replacement); !valid) {
    return replacement_failure(valid.error().message());
  }
  // Refused before the edited content is saved as a version: nothing is written for a
  // replacement the library could not keep.
  if (auto bounded = content_contracts::check_skill_bounds(replacement); !bounded) {
    return replacement_failure(skill_too_large_message(center.name, bounded.error()));
  }

  auto stored = read_center_artifact(store, center);
  if (!stored) return replacement_failure(std::move(stored.error()));
  if (!*stored) return replacement_failure(std::string(k_center_artifact_missing));
  // Content edited in place (agents' entries link into it) is kept as a version before it is
  // replaced, so the replacement never loses it.
  if (persistence::content_hash(**stored) != center.artifact_hash) {
    auto saved = CORVANE_TRY(commit_replacement(
        store, center, **stored, persistence::k_reason_center_changes, *git, pending_scope));
    // commit_center_content moves a center only from the hash its snapshot holds, so going on with
    // the old snapshot would read as a center changed by someone else.
    center = std::move(saved.center);
  }

  // The skill keeps its own spelling of the name; the caller's bundle is const and stays as it
  // was, so a copy is renamed.
  persistence::ContentBundle renamed = replacement;
  renamed.name = center.name;
  return commit_replacement(store, center, renamed, persistence::k_reason_conflict_resolution, *git,
                            pending_scope);
}

}  // namespace corvane::lifecycle::content
