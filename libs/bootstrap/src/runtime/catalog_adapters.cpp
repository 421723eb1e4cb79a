#include "corvane/bootstrap/runtime/catalog_adapters.hpp"

#include "corvane/base/try.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/persistence/lifecycle/removal/skill_removal.hpp"

namespace corvane::bootstrap {
namespace {

std::unexpected<LibraryError> repository_failure(std::string text) {
  return std::unexpected(LibraryError::repository(std::move(text)));
}

// A lifecycle refusal: the agents that block it, or its text.
LibraryError lifecycle_error(persistence::LifecycleFailure failure) {
  if (!failure.inactive_agent_ids.empty()) {
    return LibraryError::agent_extensions_inactive(std::move(failure.inactive_agent_ids));
  }
  return LibraryError::repository(std::move(failure.message));
}

// The skill's users must all be active for the skill to change.
LibraryResult<void> check_agents_active(const persistence::CatalogPort& catalog,
                                        const std::string& center_id) {
  auto inactive = catalog.inactive_agents_using_center(center_id);
  if (!inactive) return repository_failure(std::move(inactive.error()));
  if (*inactive && !(*inactive)->empty()) {
    return std::unexpected(LibraryError::agent_extensions_inactive(std::move(**inactive)));
  }
  return {};
}

std::vector<std::string> item_ids_except(const std::vector<RemovalEntry>& entries,
                                         std::string_view failed) {
  std::vector<std::string> ids;
  for (const auto& entry : entries) {
    if (entry.item_id != failed) ids.push_back(entry.item_id);
  }
  return ids;
}

}  // namespace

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
  if (!*stored) return repository_failure(std::string(k_center_content_missing));
  return std::move(**stored);
}

LibraryResult<std::string> CatalogAdapters::measure_center_content(
    const persistence::CenterSnapshot& center) const {
  auto stored = CORVANE_TRY(read_center_content(center));
  return persistence::content_hash(stored);
}

LibraryResult<persistence::content::ContentChangeOutcome> CatalogAdapters::replace_center_content(
    std::string_view center_id, const persistence::ContentBundle& replacement) const {
  const std::string id(center_id);
  auto loaded = catalog_->load_center(id);
  if (!loaded) return repository_failure(std::move(loaded.error()));
  if (!*loaded) return repository_failure(std::string(k_skill_not_found_prefix) + id);
  persistence::CenterSnapshot center = std::move(**loaded);

  if (content_contracts::name_key(replacement.name) != content_contracts::name_key(center.name)) {
    return repository_failure(std::string(k_replacement_mismatch));
  }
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
    auto saved = catalog_->sync_skill(center, **stored, k_reason_center_changes, git, std::nullopt);
    if (!saved) return std::unexpected(lifecycle_error(std::move(saved.error())));
    center = std::move(saved->center);
  }

  persistence::ContentBundle renamed = replacement;
  renamed.name = center.name;
  auto replaced =
      catalog_->sync_skill(center, renamed, k_reason_conflict_resolution, git, std::nullopt);
  if (!replaced) return std::unexpected(lifecycle_error(std::move(replaced.error())));
  return std::move(*replaced);
}

std::optional<RemovalReport> CatalogAdapters::check_removals(
    LibraryResolver& resolver, const std::vector<RemovalEntry>& entries) const {
  for (const auto& entry : entries) {
    auto checked = [&]() -> LibraryResult<void> {
      auto center = CORVANE_TRY(resolver.center_by_origin_item(entry.item_id));
      if (!center) return {};
      const auto origins = CORVANE_TRY(resolver.origin_count(center->id));
      if (origins >= 2) return {};
      return check_agents_active(*catalog_, center->id);
    }();
    if (!checked) {
      return RemovalReport{
          std::move(checked.error()), entry.item_id, {}, item_ids_except(entries, entry.item_id)};
    }
  }
  return std::nullopt;
}

LibraryResult<void> CatalogAdapters::remove_entry(LibraryResolver& resolver,
                                                  const RemovalEntry& entry) const {
  auto center = CORVANE_TRY(resolver.center_by_origin_item(entry.item_id));
  if (!center) {
    return std::unexpected(LibraryError::removal_failed(
        std::string(persistence::k_removal_skill_not_found),
        std::string(k_managed_skill_not_found_prefix) + entry.item_id));
  }
  const auto origins = CORVANE_TRY(resolver.origin_count(center->id));
  if (origins >= 2) return resolver.remove_shared_origin(entry.item_id, entry.decision);

  auto impact = catalog_->load_managed_skill(center->id);
  if (!impact) {
    return std::unexpected(
        LibraryError::removal_failed(std::string(k_skill_removal_failed), impact.error()));
  }
  persistence::SkillRemovalRequest request;
  const bool has_origin = impact->source_id.has_value() && impact->source_item_id.has_value();
  request.impact = std::move(*impact);
  if (has_origin) request.decision = entry.decision;
  auto removed = catalog_->remove_skill(request, current_git());
  if (!removed) {
    if (!removed.error().inactive_agent_ids.empty()) {
      return std::unexpected(
          LibraryError::agent_extensions_inactive(std::move(removed.error().inactive_agent_ids)));
    }
    return std::unexpected(LibraryError::removal_failed(std::string(k_skill_removal_failed),
                                                        std::move(removed.error().message)));
  }
  return {};
}

std::optional<RemovalReport> CatalogAdapters::remove_managed_items(
    LibraryResolver& resolver, const std::vector<RemovalEntry>& entries) const {
  if (auto refused = check_removals(resolver, entries)) return refused;
  std::vector<std::string> removed;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto done = remove_entry(resolver, entries[i]);
    if (!done) {
      std::vector<std::string> not_started;
      for (std::size_t j = i + 1; j < entries.size(); ++j)
        not_started.push_back(entries[j].item_id);
      return RemovalReport{std::move(done.error()), entries[i].item_id, std::move(removed),
                           std::move(not_started)};
    }
    removed.push_back(entries[i].item_id);
  }
  return std::nullopt;
}

}  // namespace corvane::bootstrap
