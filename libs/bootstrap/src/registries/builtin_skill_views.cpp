/*
 * Builds the list of built-in skills by joining each definition with the saved bundled source, the
 * library and the set of hidden ids. The item id, derived from the bundled source's identity and
 * the definition's id, is the key that finds both the saved item and the library skill taken from
 * it. The definitions come from the saved source where there is one, so callers find that source
 * first and pass it to both later steps.
 */
#include "corvane/bootstrap/registries/builtin_skill_views.hpp"

#include <utility>

#include "corvane/content_contracts/identifiers.hpp"

namespace corvane::bootstrap {
namespace {

const persistence::StoredItem* find_item(const persistence::StoredSource* source,
                                         std::string_view item_id) {
  // Without a saved source no item is found, and every view is then marked as missing its source.
  if (source == nullptr) return nullptr;
  for (const persistence::StoredItem& item : source->items) {
    if (item.id == item_id) return &item;
  }
  return nullptr;
}

// The agents in which the skill is enabled, in the order of its applications; none when the
// skill is not in the snapshot.
std::vector<std::string> enabled_agents(
    const std::vector<catalog::SkillApplicationPlan>& library_skills, std::string_view center_id) {
  std::vector<std::string> agents;
  for (const catalog::SkillApplicationPlan& skill : library_skills) {
    if (skill.id != center_id) continue;
    for (const catalog::AgentApplicationPlan& line : skill.applications) {
      if (line.application.state == catalog::AgentEntryStateKind::enabled) {
        agents.push_back(line.agent.id);
      }
    }
    // The first skill with this id decides, even when it is enabled in no agent.
    break;
  }
  return agents;
}

}  // namespace

const persistence::StoredSource* find_bundled_source(
    const std::vector<persistence::StoredSource>& sources) {
  for (const persistence::StoredSource& source : sources) {
    if (source.provider_id == k_bundled_skills_provider) return &source;
  }
  return nullptr;
}

std::vector<StoredDefinition> builtin_view_definitions(
    const persistence::StoredSource* bundled_source) {
  // The application's own table is used only while no source is saved. Once there is one, its
  // metadata alone decides, even where it yields no definitions.
  if (bundled_source == nullptr) return own_builtin_definitions();
  return stored_definitions(&bundled_source->metadata);
}

std::expected<std::vector<BuiltInSkillView>, content_contracts::LibraryError>
build_builtin_skill_views(const std::vector<StoredDefinition>& definitions,
                          const persistence::StoredSource* bundled_source,
                          const BuiltinSkillLookups& lookups,
                          const std::vector<catalog::SkillApplicationPlan>& library_skills,
                          const std::set<std::string>& hidden_ids) {
  std::vector<BuiltInSkillView> views;
  if (definitions.empty()) return views;
  const std::string source_id = bundled_source_identity();
  views.reserve(definitions.size());
  for (const StoredDefinition& definition : definitions) {
    BuiltInSkillView view;
    auto item_id = content_contracts::candidate_id(source_id, definition.id);
    if (!item_id) {
      // One failed id or lookup ends the whole call with its error; the views built so far are not
      // returned.
      return std::unexpected(content_contracts::LibraryError::invalid_bundle(item_id.error()));
    }
    view.item_id = std::move(*item_id);
    const persistence::StoredItem* item = find_item(bundled_source, view.item_id);
    view.source_missing = item == nullptr;

    auto linked = lookups.library_skill_for_item(view.item_id);
    if (!linked) return std::unexpected(std::move(linked.error()));
    if (*linked) {
      view.center_id = (*linked)->id;
      view.installed_agent_ids = enabled_agents(library_skills, (*linked)->id);
      // An update is offered only where both sides can be compared. A missing item, or one without
      // a content hash, gives false; an item hash of "b" against a library hash of "a" gives true.
      view.update_available = item != nullptr && item->content_hash.has_value() &&
                              *item->content_hash != (*linked)->artifact_hash;
    } else if (item != nullptr) {
      // A skill taken from this very item is no conflict, and a missing item offers nothing to
      // take, so only then is the name looked up.
      auto same_name = lookups.library_skill_by_name(definition.name);
      if (!same_name) return std::unexpected(std::move(same_name.error()));
      // The conflict stores the other skill's id apart from center_id, which stays unset because
      // that skill was not taken from this item.
      if (*same_name) {
        view.conflicting_center_id = (*same_name)->id;
        view.name_conflict = true;
      }
    }
    // Hidden skills stay in the list with a flag. The set holds definition ids, not the derived
    // item ids.
    view.hidden = hidden_ids.contains(definition.id);
    view.id = definition.id;
    view.name = definition.display_name;
    view.descriptions = {definition.zh_cn, definition.en};
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace corvane::bootstrap
