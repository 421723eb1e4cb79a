// The skills that ship with the application, as the skills view lists them beside the library,
// and the user's choice to hide one.
#include <algorithm>
#include <set>

#include "corvane/base/try.hpp"
#include "corvane/bootstrap/runtime/builtin_source.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/persistence/discovery/discovery_reads.hpp"
#include "corvane/persistence/preferences/desktop_preferences_store.hpp"
#include "corvane/settings/preferences/settings_error.hpp"

namespace corvane::bootstrap {
namespace {

ServiceError library_failure(LibraryError error) { return ServiceError::Library{std::move(error)}; }

// A failed read reaches the caller only as `read_failed`; the store's own reason is dropped here.
// Listing and hiding both load through this function, so they report an unreadable store alike.
std::expected<persistence::StoredPreferences, ServiceError> load_preferences(
    const persistence::StateStore& store) {
  auto stored = persistence::SettingsStore(store).load_desktop_preferences();
  if (!stored)
    return std::unexpected(ServiceError::Settings{settings::SettingsErrorKind::read_failed});
  return std::move(*stored);
}

// Takes the snapshot by value so that the list can be moved out of it; the rest of the view is
// discarded.
std::vector<BuiltInSkillView> entries_only(SkillsSnapshot snapshot) {
  return std::move(snapshot.builtins);
}

}  // namespace

// Works on the view its caller has already built. `skills_snapshot` calls this function, so asking
// for a snapshot from here would recurse without end.
std::expected<std::vector<BuiltInSkillView>, ServiceError> DesktopRuntime::builtin_skill_entries(
    const catalog::SkillsView& view) const {
  auto sources = persistence::list_present_sources(*members_.store);
  if (!sources) return std::unexpected(ServiceError::coded("state_failed", sources.error()));
  // `source` is a plain pointer found in `sources`, which therefore has to stay alive and
  // unchanged until the views are built.
  const persistence::StoredSource* source = find_bundled_source(*sources);
  const auto preferences = CORVANE_TRY(load_preferences(*members_.store));
  const auto& library = members_.library_lookup;
  // Both callbacks capture a local by reference, so `lookups` must not outlive this call.
  BuiltinSkillLookups lookups{
      [&](std::string_view item_id) { return library->find_item_center(item_id); },
      [&](std::string_view name) { return library->find_center_by_name(name); }};
  auto views =
      build_builtin_skill_views(builtin_view_definitions(source), source, lookups, view.skills,
                                preferences.overrides.hidden_built_in_skill_ids);
  if (!views) return std::unexpected(library_failure(std::move(views.error())));
  return std::move(*views);
}

// The answer has three forms: an error means the choice was not saved, an empty optional means it
// was saved but the list could not be read afterwards, and a list means both succeeded.
std::expected<std::optional<std::vector<BuiltInSkillView>>, ServiceError>
DesktopRuntime::set_builtin_skill_hidden(const std::string& builtin_id, bool hidden) const {
  auto current = entries_only(CORVANE_TRY(skills_snapshot(std::nullopt)));
  // An unknown id is refused before the lease and never enters the preferences. Showing a skill
  // again passes the same check, so it relies on hidden skills still being listed.
  if (std::ranges::find(current, builtin_id, &BuiltInSkillView::id) == current.end()) {
    return std::unexpected(ServiceError::coded(
        std::string(k_builtin_not_found), std::string(k_builtin_not_found_message) + builtin_id));
  }
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  // Read under the lease and kept unmodified, because the save takes both the preferences it
  // started from and the new ones.
  const auto stored = CORVANE_TRY(load_preferences(*members_.store));
  persistence::StoredPreferences next = stored;
  if (hidden) {
    next.overrides.hidden_built_in_skill_ids.insert(builtin_id);
  } else {
    next.overrides.hidden_built_in_skill_ids.erase(builtin_id);
  }
  // The revision rises even when the set stays the same: hiding an already hidden skill at
  // revision 7 saves the same ids as revision 8.
  next.revision = stored.revision + 1;
  auto saved = persistence::SettingsStore(*members_.store).save_desktop_preferences(stored, next);
  if (!saved) {
    return std::unexpected(ServiceError::Settings{settings::settings_error_of(saved.error())});
  }
  // The choice is saved; a view that cannot be read now is read again by the page.
  auto after = skills_snapshot(std::nullopt);
  if (!after) return std::nullopt;
  return entries_only(std::move(*after));
}

}  // namespace corvane::bootstrap
