/*
 * Turns a subagent request into a plan: the state mutation, the native file changes, the items a
 * preview shows and the digest that confirms them. plan_subagent_action loads the state and the
 * skills, lets the definition rules produce the mutation, then visits the action with Planning,
 * which adds installation changes and preview items. File changes are derived from those
 * installations and checked against the disk, and the digest is taken last, over the finished
 * result. The steps share one SubagentActionPlan by reference, and the first failing step ends the
 * planning with its code.
 */
#include "corvane/subagents/action_planning.hpp"

#include <algorithm>

#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/platform/fs/path_compare.hpp"
#include "corvane/subagents/wire_forms.hpp"

namespace corvane::subagents {
namespace {

using content_contracts::NativeConfigContent;

// Visitor over the request's action. It holds references, so whatever an overload adds lands in
// the caller's plan.
struct Planning {
  const SubagentServices& services;
  const SubagentsState& state;
  const AgentDetectionSnapshot& detections;
  SubagentActionPlan& plan;

  // An empty `before` plans a fresh installation, a filled one a replacement of that record.
  base::MessageResult<void> install_on(const Subagent& subagent, std::string_view agent_id,
                                       std::optional<SubagentInstallation> before) {
    auto native = CORVANE_TRY(plan_subagent_native_changes(services, subagent, agent_id, detections,
                                                           plan.referenced_skills));
    // The files the installation leaves (a rename's old file) are taken out: the preview says
    // so beside what it writes.
    std::vector<std::filesystem::path> dropped;
    // With a record of a.md and b.md and a new item writing b.md and c.md, a.md alone is dropped
    // and gets a second preview item, as an uninstall. This has to run before `before` is moved
    // into the mutation.
    if (before) {
      for (const auto& file : before->files) {
        const bool kept = std::ranges::any_of(native.item.paths, [&](const auto& path) {
          return platform::paths_equal(path, std::filesystem::path(file.path));
        });
        if (!kept) dropped.emplace_back(file.path);
      }
    }
    plan.touched_agents.push_back(native.item.agent);
    plan.mutation.installations.push_back(
        SubagentInstallationChange{std::move(before), std::move(native.installation)});
    // Copied because the item is moved away next, while the uninstall item may still need both
    // values.
    AgentDescriptor agent = native.item.agent;
    std::string subagent_id = native.item.subagent_id;
    plan.agent_actions.push_back(std::move(native.item));
    if (!dropped.empty()) {
      plan.agent_actions.push_back(SubagentPreviewItem{std::move(agent),
                                                       std::move(subagent_id),
                                                       PreviewAction::uninstall,
                                                       std::move(dropped),
                                                       {}});
    }
    return {};
  }

  base::MessageResult<void> uninstall_item(const SubagentInstallation& installation) {
    plan.agent_actions.push_back(CORVANE_TRY(plan_subagent_uninstall_item(services, installation)));
    return {};
  }

  base::MessageResult<void> operator()(const CreateSubagent&) { return {}; }

  base::MessageResult<void> operator()(const SaveSubagent& save) {
    // A save that changed nothing carries no definition change, so its installations are not
    // planned again.
    if (plan.mutation.subagents.empty()) return {};
    const auto& saved = plan.mutation.subagents.front().after;
    if (!saved) return fail(k_state_invalid);
    const Subagent definition = *saved;
    // Each agent holding the subagent is planned again from the new definition; one agent that
    // cannot be planned fails the whole save.
    for (const auto& installation : state.installations) {
      if (installation.subagent_id != save.subagent_id) continue;
      CORVANE_TRY(install_on(definition, installation.agent_id, installation));
    }
    return {};
  }

  base::MessageResult<void> operator()(const DeleteSubagent&) {
    // The mutation already lists the installations to remove, so only preview items are added.
    // uninstall_item leaves mutation.installations alone, which keeps this loop's iterators valid.
    for (const auto& change : plan.mutation.installations) {
      if (change.before) CORVANE_TRY(uninstall_item(*change.before));
    }
    return {};
  }

  base::MessageResult<void> operator()(const InstallSubagent& install) {
    const Subagent subagent = CORVANE_TRY(find_subagent_record(state, install.subagent_id));
    // An existing record becomes `before`, so installing again plans a replacement.
    return install_on(subagent, install.agent_id,
                      find_subagent_installation(state, install.subagent_id, install.agent_id));
  }

  base::MessageResult<void> operator()(const UninstallSubagent& uninstall) {
    auto installation =
        find_subagent_installation(state, uninstall.subagent_id, uninstall.agent_id);
    // Uninstalling where nothing is recorded is not an error; it just adds nothing to the plan.
    if (!installation) return {};
    CORVANE_TRY(uninstall_item(*installation));
    plan.mutation.installations.push_back(
        SubagentInstallationChange{std::move(*installation), std::nullopt});
    return {};
  }
};

// Adds the members of a created or saved definition to the referenced skills, so a subagent
// installed nowhere still has its skills in the digest. Deletions have no `after` and are skipped.
// A member that is gone from the library, or whose metadata carries a reason code, fails the plan.
base::MessageResult<void> reference_members(const SubagentServices& services,
                                            std::span<const CenterSnapshot> skills,
                                            SubagentActionPlan& plan) {
  for (const auto& change : plan.mutation.subagents) {
    if (!change.after) continue;
    for (const auto& member : change.after->members) {
      const CenterSnapshot* skill = find_skill_by_key(skills, member.name_key);
      if (skill == nullptr) return fail(k_member_unavailable);
      auto metadata = CORVANE_TRY(normalized(services.catalog().center_metadata(*skill)));
      if (metadata.reason_code) return fail(k_member_unavailable);
      plan.referenced_skills.push_back(*skill);
    }
  }
  // Sorting by id brings repeats together for std::unique, and keeps the digest independent of the
  // order in which agents and members contributed their skills.
  std::stable_sort(plan.referenced_skills.begin(), plan.referenced_skills.end(),
                   [](const CenterSnapshot& a, const CenterSnapshot& b) { return a.id < b.id; });
  plan.referenced_skills.erase(
      std::unique(plan.referenced_skills.begin(), plan.referenced_skills.end()),
      plan.referenced_skills.end());
  return {};
}

// Reads every touched file and refuses entries that are taken or were edited since written.
base::MessageResult<void> observe_files(const SubagentServices& services,
                                        SubagentActionPlan& plan) {
  lifecycle::SubagentPort& port = services.subagent_port();
  for (auto& change : plan.file_changes) {
    // The reading is kept in the change because file_changes_are_noops compares against it later.
    change.observed =
        CORVANE_TRY(normalized(port.read_native_config(change.home_path, change.path)));
    if (!change.before) {
      // No earlier content of ours is recorded here, so an entry already present belongs to
      // someone else and must not be overwritten.
      if (change.after && CORVANE_TRY(normalized(port.native_config_content_present(
                              change.observed, *change.after)))) {
        return fail(k_configuration_occupied);
      }
      continue;
    }
    // An entry removed by hand is fine: there is nothing left to overwrite.
    if (CORVANE_TRY(
            normalized(port.native_config_content_present(change.observed, *change.before))) &&
        !CORVANE_TRY(
            normalized(port.native_config_content_matches(change.observed, *change.before)))) {
      return fail(k_configuration_changed);
    }
  }
  return {};
}

// Wraps both contents in files with the same empty path, so the list equality compares content
// alone and its JSON rules apply here too.
bool same_content(const NativeConfigContent& a, const NativeConfigContent& b) {
  const content_contracts::NativeConfigFile left{{}, a};
  const content_contracts::NativeConfigFile right{{}, b};
  return native_config_files_equal({&left, 1}, {&right, 1});
}

// A change with just one side installs or removes something and therefore counts; one with neither
// side does not.
bool is_noop(const SubagentInstallationChange& change) {
  if (change.before && change.after) {
    return lifecycle::installation_eq(*change.before, *change.after);
  }
  return !change.before && !change.after;
}

}  // namespace

base::MessageResult<SubagentActionPlan> plan_subagent_action(const SubagentServices& services,
                                                             const SubagentRequest& request) {
  // Checked first, so a malformed id costs no detection and no store read.
  if (!base::Uuid::parse(request.request_id)) return fail(k_invalid_application_request);
  SubagentActionPlan plan;
  plan.request_id = request.request_id;
  plan.agent_detections = services.detector().detect();
  const SubagentsState state = CORVANE_TRY(normalized(services.subagent_port().load_subagents()));
  const std::vector<CenterSnapshot> skills =
      CORVANE_TRY(normalized(services.catalog().list_skill_centers()));
  plan.mutation = CORVANE_TRY(apply_subagent_action_to_state(state, request, skills));

  Planning planning{services, state, plan.agent_detections, plan};
  CORVANE_TRY(std::visit(planning, request.action));
  CORVANE_TRY(reference_members(services, skills, plan));

  plan.file_changes = CORVANE_TRY(collect_installation_file_changes(plan.mutation.installations));
  // Home paths come from the installation records, so a record made under another home stops the
  // plan before any file is read.
  for (const auto& change : plan.file_changes) {
    if (!platform::paths_equal(change.home_path, services.home())) return fail(k_home_changed);
  }
  CORVANE_TRY(observe_files(services, plan));

  // Done after the file changes were collected: an installation equal to its record still has its
  // files observed. If such a file was deleted by hand, the mutation ends up empty but the plan is
  // not marked unchanged, and the file can be written again.
  std::erase_if(plan.mutation.installations, is_noop);
  plan.unchanged = plan.mutation.subagents.empty() && plan.mutation.installations.empty() &&
                   file_changes_are_noops(plan.file_changes, services.subagent_port());
  plan.confirmation = CORVANE_TRY(subagent_request_digest(
      request, plan.mutation, plan.file_changes, plan.agent_actions, plan.referenced_skills));
  return plan;
}

// True when each change keeps its content and the observed file already holds it; an empty list is
// true as well. A failed comparison counts as a difference, so doubt leads to a write, not to a
// skipped one.
bool file_changes_are_noops(std::span<const NativeFileChange> changes,
                            lifecycle::SubagentPort& port) {
  for (const auto& change : changes) {
    if (!change.before || !change.after || !same_content(*change.before, *change.after) ||
        !change.observed) {
      return false;
    }
    auto matches = port.native_config_content_matches(change.observed, *change.after);
    if (!matches || !*matches) return false;
  }
  return true;
}

}  // namespace corvane::subagents
