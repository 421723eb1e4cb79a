// The built-in skills as the skills view lists them ("builtIns"): for every built-in definition,
// the candidate of the built-in source that stands for it, the library skill taken from it (or
// one that already holds its name), whether the user hid it, the agents in which the library
// copy is enabled and whether the built-in content moved on since.
//
// One algorithm for every caller: the skills snapshot and the commands that read the built-ins
// back (hiding one) both build their list here.
//
// Thread-safety: pure apart from the lookups, which are called on the caller's thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/bootstrap/registries/builtin_skills_provider.hpp"
#include "corvane/catalog/applications/application_records.hpp"
#include "corvane/content_contracts/library_error.hpp"
#include "corvane/persistence/discovery/discovery_reads.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"

namespace corvane::bootstrap {

struct BuiltInSkillDescriptions {
  std::string zh_cn;  // "zh-CN"
  std::string en;     // "en"

  friend bool operator==(const BuiltInSkillDescriptions&,
                         const BuiltInSkillDescriptions&) = default;
};

// One entry of "builtIns"; fields in the order the front end's form writes them.
struct BuiltInSkillView {
  std::string id;
  std::string item_id;
  std::string name;  // the definition's display name
  BuiltInSkillDescriptions descriptions;
  std::vector<std::string> installed_agent_ids;
  std::optional<std::string> center_id;
  std::optional<std::string> conflicting_center_id;
  bool hidden = false;
  bool update_available = false;
  bool name_conflict = false;
  bool source_missing = false;

  friend bool operator==(const BuiltInSkillView&, const BuiltInSkillView&) = default;
};

using LibrarySkillLookup =
    std::function<std::expected<std::optional<persistence::CenterSnapshot>,
                                content_contracts::LibraryError>(std::string_view)>;

// The library's two lookups.
struct BuiltinSkillLookups {
  // The library skill whose origin is the item.
  LibrarySkillLookup library_skill_for_item;
  // The library skill of kind skill whose name has the name key of the given name.
  LibrarySkillLookup library_skill_by_name;
};

// The first present source of the provider "bundled-skills", or null.
const persistence::StoredSource* find_bundled_source(
    const std::vector<persistence::StoredSource>& sources);

// The definitions the views are built from: those stored in the built-in source's metadata when
// it is stored (none when they cannot be read), else the compiled-in ones.
std::vector<StoredDefinition> builtin_view_definitions(
    const persistence::StoredSource* bundled_source);

// One view per definition, in definition order. The first failure (a definition id that makes
// no candidate id, or a lookup's error) fails the whole list. `bundled_source` is null when the
// built-in source is not stored; `library_skills` are the skills of the same snapshot.
std::expected<std::vector<BuiltInSkillView>, content_contracts::LibraryError>
build_builtin_skill_views(const std::vector<StoredDefinition>& definitions,
                          const persistence::StoredSource* bundled_source,
                          const BuiltinSkillLookups& lookups,
                          const std::vector<catalog::SkillApplicationPlan>& library_skills,
                          const std::set<std::string>& hidden_ids);

}  // namespace corvane::bootstrap
