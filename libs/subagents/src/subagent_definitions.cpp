/*
 * Computes the mutation a subagent request calls for, from a state it reads but does not alter.
 * apply_subagent_action_to_state picks the handler by action type: create and save check texts,
 * name conflicts and revision, delete checks the revision, and install and uninstall only look the
 * subagent up. For an existing subagent the mutation starts in find_subagent_for_change, which
 * notes what was observed, and save and delete add their changes to it. Revisions guard against
 * acting on an outdated copy.
 */
#include "corvane/subagents/subagent_definitions.hpp"

#include <limits>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"

namespace corvane::subagents {
namespace {

// A string_view can hold a NUL in the middle, where code reading a C string would stop early.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

const Subagent* find_subagent(const SubagentsState& state, std::string_view id) {
  for (const Subagent& subagent : state.subagents) {
    if (subagent.id == id) return &subagent;
  }
  return nullptr;
}

// Beside its own limits, a name a backup can carry: one it cannot (a device name such as CON,
// one of " * : < > ? | / \, a last dot or space, ".git") would hold back every backup and
// synchronization of the library while the subagent is in it. `name` is the form kept.
base::MessageResult<void> check_name(std::string_view name) {
  // The key test also catches a name that is not empty itself but leaves an empty key. The limit
  // counts bytes, so a name with accented letters reaches it with fewer characters.
  if (content_contracts::name_key(name).empty() || name.size() > k_name_max_bytes ||
      has_nul(name) || !snapshot_format::object_key_from_name(name)) {
    return fail(k_name_invalid);
  }
  return {};
}

base::MessageResult<void> check_description(std::string_view description) {
  // Too long reads as "required" too: the front end asks for a usable description either way.
  if (description.empty() || description.size() > k_description_max_bytes) {
    return fail(k_description_required);
  }
  return {};
}

base::MessageResult<void> check_role_prompt(std::string_view role_prompt) {
  // An empty prompt passes here. Whether the agent's version accepts one is settled when the
  // installation is planned, in check_agent_prompt_support.
  if (role_prompt.size() > k_role_prompt_max_bytes || has_nul(role_prompt)) {
    return fail(k_prompt_invalid);
  }
  return {};
}

base::MessageResult<void> check_name_free(const SubagentsState& state, std::string_view id,
                                          std::string_view name) {
  const std::string key = content_contracts::name_key(name);
  for (const Subagent& other : state.subagents) {
    // The subagent's own record is skipped, so a save that keeps its name does not conflict with
    // itself. Keys are compared, so names that differ only in what name_key evens out do conflict.
    if (other.id != id && content_contracts::name_key(other.name) == key) {
      return fail(k_name_conflict);
    }
  }
  return {};
}

base::MessageResult<std::vector<content_contracts::SubagentSkillReference>> resolve_members(
    std::span<const std::string> member_names, std::span<const CenterSnapshot> skills) {
  std::vector<std::string> names;
  names.reserve(skills.size());
  // Members are resolved against the names of the skills given, and only the key is kept in the
  // reference. Planning later finds the skill by that key, not by an id.
  for (const CenterSnapshot& skill : skills) names.push_back(skill.name);
  auto keys = CORVANE_TRY(content_contracts::resolve_subagent_members(
      content_contracts::subagent_member_keys(member_names), names));
  std::vector<content_contracts::SubagentSkillReference> members;
  members.reserve(keys.size());
  for (auto& key : keys) members.push_back({std::move(key)});
  return members;
}

}  // namespace

// Serves both create and save, told apart by whether `id` is in the state and whether a revision
// is expected. The checks run before any mutation is built, so a failure yields no partial result.
base::MessageResult<SubagentMutation> apply_subagent_change(
    const SubagentsState& state, std::string_view id, std::string_view name,
    std::string_view description, std::string_view role_prompt,
    std::span<const std::string> member_names, std::optional<std::uint64_t> expected_revision,
    std::span<const CenterSnapshot> skills) {
  // Kept in one Unicode form: a name pasted with its accents apart from their letters (copied
  // from a macOS file name) reads as the composed one, and a backup names the subagent by it.
  const std::string trimmed_name =
      content_contracts::normalize_name(base::trim_unicode_white_space(name));
  const std::string_view trimmed_description = base::trim_unicode_white_space(description);
  // Name and description are checked in the trimmed form that is stored, so a description of
  // spaces alone fails as empty. The role prompt is checked and kept exactly as given, since its
  // white space may matter.
  CORVANE_TRY(check_name(trimmed_name));
  CORVANE_TRY(check_description(trimmed_description));
  CORVANE_TRY(check_role_prompt(role_prompt));
  CORVANE_TRY(check_name_free(state, id, trimmed_name));

  const Subagent* existing = find_subagent(state, id);
  // An existing subagent needs its exact revision, and an unknown id must come with none. Saving
  // with revision 3 when 4 is stored is stale, and so is saving a deleted subagent or creating one
  // under an id already present.
  if (existing != nullptr ? (!expected_revision || *expected_revision != existing->revision)
                          : expected_revision.has_value()) {
    return fail(k_state_stale);
  }
  auto members = CORVANE_TRY(resolve_members(member_names, skills));

  std::uint64_t revision = 1;
  if (existing != nullptr) {
    // Adding one to the largest value would wrap to 0 and break the rising order of revisions, so
    // the save is refused. Otherwise a new subagent starts at 1 and its first real save gives 2.
    if (existing->revision == std::numeric_limits<std::uint64_t>::max()) {
      return fail(k_state_invalid);
    }
    revision = existing->revision + 1;
  }
  Subagent definition{std::string(id),
                      std::string(trimmed_name),
                      std::string(trimmed_description),
                      std::string(role_prompt),
                      revision,
                      std::move(members)};

  if (existing == nullptr) {
    SubagentMutation created;
    created.subagents.push_back(SubagentChange{std::nullopt, std::move(definition)});
    return created;
  }
  SubagentMutation saved = CORVANE_TRY(find_subagent_for_change(state, id));
  // The new definition already has the next revision and would never equal the old one, so the
  // comparison uses a copy with the old revision put back. When they are equal, the mutation holds
  // observations only and the stored revision stays as it is.
  Subagent unchanged_revision = definition;
  unchanged_revision.revision = existing->revision;
  if (unchanged_revision == *existing) return saved;
  saved.subagents.push_back(SubagentChange{*existing, std::move(definition)});
  return saved;
}

base::MessageResult<SubagentMutation> delete_subagent_from_state(const SubagentsState& state,
                                                                 std::string_view id,
                                                                 std::uint64_t expected_revision) {
  const Subagent* existing = find_subagent(state, id);
  if (existing == nullptr) return fail(k_not_found);
  // Checked before anything is collected, so a caller who saw an older definition cannot delete a
  // newer one.
  if (existing->revision != expected_revision) return fail(k_state_stale);
  SubagentMutation deleted = CORVANE_TRY(find_subagent_for_change(state, id));
  deleted.subagents.push_back(SubagentChange{*existing, std::nullopt});
  // Removals of the subagent's installations join the same mutation, so they go together with the
  // definition they belong to.
  content_contracts::append_installation_removals(deleted.installations, state.installations, id);
  return deleted;
}

// Changes nothing by itself: the result holds the definition and its installations as they were
// read. The installation set is entered even when the subagent is installed nowhere.
base::MessageResult<SubagentMutation> find_subagent_for_change(const SubagentsState& state,
                                                               std::string_view id) {
  const Subagent* existing = find_subagent(state, id);
  if (existing == nullptr) return fail(k_not_found);
  SubagentMutation observed;
  observed.observed_subagents.push_back(*existing);
  observed.installation_sets.emplace(
      existing->id, content_contracts::installations_of_subagent(state.installations, id));
  return observed;
}

base::MessageResult<Subagent> find_subagent_record(const SubagentsState& state,
                                                   std::string_view id) {
  const Subagent* existing = find_subagent(state, id);
  if (existing == nullptr) return fail(k_not_found);
  return *existing;
}

// Returns a copy of the first installation that matches both ids. Not being installed is an
// ordinary answer here, so it gives nullopt and not an error.
std::optional<SubagentInstallation> find_subagent_installation(const SubagentsState& state,
                                                               std::string_view subagent_id,
                                                               std::string_view agent_id) {
  for (const SubagentInstallation& installation : state.installations) {
    if (installation.subagent_id == subagent_id && installation.agent_id == agent_id) {
      return installation;
    }
  }
  return std::nullopt;
}

base::MessageResult<SubagentMutation> apply_subagent_action_to_state(
    const SubagentsState& state, const SubagentRequest& request,
    std::span<const CenterSnapshot> skills) {
  // The members refer to the caller's arguments, which is sound because the object is used only
  // within the visit below. Each action type needs its own overload; a new alternative without one
  // does not compile.
  struct Dispatch {
    const SubagentsState& state;
    const SubagentRequest& request;
    std::span<const CenterSnapshot> skills;

    base::MessageResult<SubagentMutation> operator()(const CreateSubagent& create) const {
      // The request id becomes the subagent's id, and the absent revision marks this as a
      // creation.
      return apply_subagent_change(state, request.request_id, create.name, create.description,
                                   create.role_prompt, create.member_names, std::nullopt, skills);
    }
    base::MessageResult<SubagentMutation> operator()(const SaveSubagent& save) const {
      return apply_subagent_change(state, save.subagent_id, save.name, save.description,
                                   save.role_prompt, save.member_names, save.revision, skills);
    }
    base::MessageResult<SubagentMutation> operator()(const DeleteSubagent& remove) const {
      return delete_subagent_from_state(state, remove.subagent_id, remove.revision);
    }
    base::MessageResult<SubagentMutation> operator()(const InstallSubagent& install) const {
      // Installing leaves the definition alone, so the mutation carries only what was observed,
      // but an unknown subagent still fails.
      return find_subagent_for_change(state, install.subagent_id);
    }
    base::MessageResult<SubagentMutation> operator()(const UninstallSubagent& uninstall) const {
      return find_subagent_for_change(state, uninstall.subagent_id);
    }
  };
  return std::visit(Dispatch{state, request, skills}, request.action);
}

std::string_view subagent_action_kind(const SubagentAction& action) {
  // Indexed by the position of the alternative held, so the order here must follow the order of
  // types in SubagentAction. Changing one alone would report the wrong kind.
  static constexpr std::string_view k_kinds[] = {k_action_create, k_action_save, k_action_delete,
                                                 k_action_install, k_action_uninstall};
  return k_kinds[action.index()];
}

}  // namespace corvane::subagents
