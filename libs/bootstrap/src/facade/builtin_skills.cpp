// The skills that ship with the application, as the skills view lists them: each definition of
// the built-in source with the library skill taken from it (or one whose name it shares), the
// agents that have it, whether the source holds newer content, and whether the user hid it.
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

// One built-in skill as the built-in source's metadata lists it under "entries".
struct StoredDefinition {
  std::string id;
  std::string name;
  std::string display_name;
  std::string zh_cn;
  std::string en;
};

// The definitions in their stored order; anything that is not such a list reads as none.
std::vector<StoredDefinition> stored_definitions(const json::Value& metadata) {
  const json::Value* entries = metadata.is_object() ? metadata.find("entries") : nullptr;
  if (entries == nullptr || !entries->is_array()) return {};
  std::vector<StoredDefinition> definitions;
  for (const json::Value& entry : entries->as_array()) {
    if (!entry.is_object()) return {};
    auto text = [&](std::string_view key) -> const std::string* {
      const json::Value* value = entry.find(key);
      return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
    };
    const std::string* id = text("id");
    const std::string* name = text("name");
    const std::string* display_name = text("displayName");
    const std::string* zh_cn = text("zhCn");
    const std::string* en = text("en");
    if (!id || !name || !display_name || !zh_cn || !en) return {};
    definitions.push_back({*id, *name, *display_name, *zh_cn, *en});
  }
  return definitions;
}

ServiceError library_failure(LibraryError error) { return ServiceError::Library{std::move(error)}; }

std::expected<persistence::StoredPreferences, ServiceError> load_preferences(
    const persistence::StateStore& store) {
  auto stored = persistence::SettingsStore(store).load_desktop_preferences();
  if (!stored)
    return std::unexpected(ServiceError::Settings{settings::SettingsErrorKind::read_failed});
  return std::move(*stored);
}

std::vector<BuiltinSkillEntry> entries_only(SkillsSnapshot snapshot) {
  return std::move(snapshot.builtins);
}

}  // namespace

std::expected<std::vector<BuiltinSkillEntry>, ServiceError> DesktopRuntime::builtin_skill_entries(
    const catalog::SkillsView& view) const {
  auto sources = persistence::list_present_sources(*members_.store);
  if (!sources) return std::unexpected(ServiceError::coded("state_failed", sources.error()));
  auto builtin = std::ranges::find(*sources, k_bundled_skills_provider,
                                   &persistence::StoredSource::provider_id);
  const persistence::StoredSource* source = builtin == sources->end() ? nullptr : &*builtin;
  const auto preferences = CORVANE_TRY(load_preferences(*members_.store));
  const std::set<std::string>& hidden = preferences.overrides.hidden_built_in_skill_ids;
  const std::string source_id = bundled_source_identity();

  std::vector<BuiltinSkillEntry> entries;
  for (const StoredDefinition& definition :
       source ? stored_definitions(source->metadata) : std::vector<StoredDefinition>{}) {
    BuiltinSkillEntry entry;
    entry.id = definition.id;
    auto item_id = content_contracts::candidate_id(source_id, definition.id);
    if (!item_id)
      return std::unexpected(library_failure(LibraryError::repository(item_id.error())));
    entry.item_id = std::move(*item_id);
    entry.name = definition.display_name;
    entry.description_zh_cn = definition.zh_cn;
    entry.description_en = definition.en;
    entry.hidden = hidden.contains(definition.id);

    auto item = std::ranges::find(source->items, entry.item_id, &persistence::StoredItem::id);
    const persistence::StoredItem* found = item == source->items.end() ? nullptr : &*item;
    entry.source_missing = found == nullptr;

    auto center = members_.library_lookup->center_by_origin_item(entry.item_id);
    if (!center) return std::unexpected(library_failure(std::move(center.error())));
    if (*center) {
      entry.center_id = (*center)->id;
      auto skill =
          std::ranges::find(view.skills, (*center)->id, &catalog::SkillApplicationPlan::id);
      if (skill != view.skills.end()) {
        for (const auto& line : skill->applications) {
          if (line.application.state == catalog::AgentEntryStateKind::enabled) {
            entry.installed_agent_ids.push_back(line.agent.id);
          }
        }
      }
      entry.update_available = found != nullptr && found->content_hash.has_value() &&
                               *found->content_hash != (*center)->artifact_hash;
    } else if (found != nullptr) {
      auto same_name = members_.library_lookup->skill_center_by_name(definition.name);
      if (!same_name) return std::unexpected(library_failure(std::move(same_name.error())));
      if (*same_name) {
        entry.conflicting_center_id = (*same_name)->id;
        entry.name_conflict = true;
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::expected<std::optional<std::vector<BuiltinSkillEntry>>, ServiceError>
DesktopRuntime::set_builtin_skill_hidden(const std::string& builtin_id, bool hidden) const {
  auto current = entries_only(CORVANE_TRY(skills_snapshot(std::nullopt)));
  if (std::ranges::find(current, builtin_id, &BuiltinSkillEntry::id) == current.end()) {
    return std::unexpected(ServiceError::coded(
        std::string(k_builtin_not_found), std::string(k_builtin_not_found_message) + builtin_id));
  }
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  const auto stored = CORVANE_TRY(load_preferences(*members_.store));
  persistence::StoredPreferences next = stored;
  if (hidden) {
    next.overrides.hidden_built_in_skill_ids.insert(builtin_id);
  } else {
    next.overrides.hidden_built_in_skill_ids.erase(builtin_id);
  }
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
