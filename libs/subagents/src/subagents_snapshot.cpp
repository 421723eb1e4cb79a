/*
 * Builds the read side of subagents: a snapshot of usable agents, member skills and stored
 * definitions, with the condition of every installation. build_subagents_snapshot loads detection,
 * stored state and skills first, then calls evaluate_subagent_installation for each pair of
 * subagent and agent that it shows. That evaluation checks the members, plans the agent's entry
 * and compares recorded files with the native config, turning problems into issues and diagnostic
 * codes so that one bad pair doesn't spoil the rest. A failed load of shared data ends the whole
 * snapshot with an error, which find_subagent_view passes on.
 */
#include "corvane/subagents/subagents_snapshot.hpp"

#include <algorithm>

#include "corvane/base/try.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/subagents/native_plans.hpp"
#include "member_skills.hpp"

namespace corvane::subagents {
namespace {

using agent_detection::AgentProgramStatus;
using content_contracts::NativeConfigFile;

// The id breaks ties, so agents with the same order value come out in the same sequence whatever
// order the providers are listed in.
bool agent_order_less(const AgentDescriptor& a, const AgentDescriptor& b) {
  if (a.order != b.order) return a.order < b.order;
  return a.id < b.id;
}

// Stage 2: every member checked for use on the agent, collecting the skill bindings of the
// members that get as far as their entry.
std::vector<SubagentDependencyIssue> check_members(
    const SubagentServices& services, const Subagent& subagent, std::string_view agent_id,
    const AgentContentProvider* provider, std::span<const CenterSnapshot> skills,
    std::vector<extension_runtime::NativeSkillBinding>& bindings) {
  // Holds at most one issue per member, because the first failed check ends that member's turn.
  // Empty means that every member passed.
  std::vector<SubagentDependencyIssue> issues;
  for (const auto& member : subagent.members) {
    // The lambda gives each member its own early exit: fail and CORVANE_TRY leave the lambda, not
    // check_members, so the loop goes on and one bad member doesn't hide the next.
    auto issue = [&]() -> base::MessageResult<void> {
      const CenterSnapshot* skill = find_skill_by_key(skills, member.name_key);
      if (skill == nullptr) return fail(k_member_unavailable);
      CORVANE_TRY(detail::check_member_metadata(services, *skill));
      // Tested only after the skill and its metadata, so without a provider a missing skill is
      // still reported as k_member_unavailable, and only members that are sound in themselves get
      // k_agent_unavailable.
      if (provider == nullptr) return fail(k_agent_unavailable);
      auto entry = CORVANE_TRY(detail::member_entry(services, *provider, *skill, agent_id));
      // The binding is kept before the enabled check, so a member that fails just that check still
      // takes part in the plan while its issue is reported.
      bindings.push_back({entry.entry_name, entry.plan.entry_path});
      return detail::check_member_enabled(services, *skill, agent_id, entry.plan);
    }();
    if (!issue) issues.push_back({member.name_key, std::move(issue).error()});
  }
  return issues;
}

// Stage 4: the state of one recorded file; a failed read or check adds its code.
ConfigurationState file_state(const SubagentServices& services,
                              const SubagentInstallation& installation,
                              const NativeConfigFile& file, std::vector<std::string>& diagnostics) {
  lifecycle::SubagentPort& port = services.subagent_port();
  // Shared exit for each port call that fails. The state is then unavailable, meaning that the
  // file couldn't be judged, which callers must not read as missing.
  auto unavailable = [&](std::string code) {
    diagnostics.push_back(normalize_subagent_error_code(code));
    return ConfigurationState::unavailable;
  };
  auto text = port.read_native_config(installation.home_path, file.path);
  if (!text) return unavailable(std::move(text).error());
  // Presence is asked before equality to keep two outcomes apart: content that is gone gives
  // missing, content that is there but differs gives changed.
  auto present = port.native_config_content_present(*text, file.content);
  if (!present) return unavailable(std::move(present).error());
  if (!*present) return ConfigurationState::missing;
  auto matches = port.native_config_content_matches(*text, file.content);
  if (!matches) return unavailable(std::move(matches).error());
  return *matches ? ConfigurationState::installed : ConfigurationState::changed;
}

}  // namespace

std::string_view agent_reference_state_text(AgentReferenceState state) {
  switch (state) {
    case AgentReferenceState::not_found:
      return "not_found";
    case AgentReferenceState::probe_failed:
      return "probe_failed";
    case AgentReferenceState::target_unavailable:
      return "target_unavailable";
  }
  // Reached only for a value that no case names; without it such a value would run off the end of
  // the function.
  return "not_found";
}

std::string_view configuration_state_text(ConfigurationState state) {
  // Indexed by the enum's number, so the texts must follow the declaration order of
  // ConfigurationState. An enumerator added or moved there needs the same change here, or states
  // get the wrong text without a compile error.
  static constexpr std::string_view k_texts[] = {"not_installed", "installed", "outdated",
                                                 "missing",       "changed",   "unavailable"};
  return k_texts[static_cast<std::size_t>(state)];
}

std::string_view load_state_text(LoadState state) {
  return state == LoadState::unverified ? "unverified" : "not_installed";
}

// Returns one entry per reference, in the order given and with repeats kept. A key that the
// catalogue lacks becomes a placeholder with the key as its name and k_member_unavailable as its
// reason, so callers can spot it through reason_code alone.
std::vector<SubagentMember> resolve_subagent_members(
    std::span<const content_contracts::SubagentSkillReference> member_keys,
    std::span<const SubagentMember> catalogue) {
  std::vector<SubagentMember> members;
  members.reserve(member_keys.size());
  for (const auto& reference : member_keys) {
    auto found = std::find_if(catalogue.begin(), catalogue.end(), [&](const SubagentMember& entry) {
      return entry.name_key == reference.name_key;
    });
    if (found != catalogue.end()) {
      members.push_back(*found);
    } else {
      members.push_back({reference.name_key, reference.name_key, std::nullopt,
                         std::string(k_member_unavailable)});
    }
  }
  return members;
}

// Judges one subagent on one agent, installed or not. Dependency issues and plan diagnostics are
// gathered in both cases, so problems show before anything is installed; the configuration and
// load states are set only when an installation is passed.
SubagentInstallationState evaluate_subagent_installation(
    const SubagentServices& services, const Subagent& subagent, std::string_view agent_id,
    const std::optional<SubagentInstallation>& installation,
    std::span<const CenterSnapshot> skills) {
  SubagentInstallationState state;
  state.agent_id = std::string(agent_id);

  auto match = find_agent_provider(services, agent_id);
  const AgentContentProvider* provider = match ? match->provider : nullptr;
  std::vector<extension_runtime::NativeSkillBinding> bindings;
  // Has to run before the plan, because it fills bindings, which are then moved into the
  // definition.
  state.dependency_issues = check_members(services, subagent, agent_id, provider, skills, bindings);

  if (provider == nullptr) {
    // An unknown agent has no plan, but the evaluation goes on: the recorded files can still be
    // compared, since that needs only the home path and file paths kept in the installation.
    state.diagnostics.push_back(std::string(k_agent_unavailable));
  } else {
    extension_runtime::NativeSubagentDefinition definition{
        subagent.id, subagent.name, subagent.description, subagent.role_prompt,
        std::move(bindings)};
    // Only the plan's diagnostics, or the code of its failure, are kept from this call. A failed
    // plan doesn't stop the file checks below.
    auto plan = provider->subagent_plan(services.home(), definition);
    if (!plan) {
      state.diagnostics.push_back(std::move(plan.error().code));
    } else {
      state.diagnostics.insert(state.diagnostics.end(), plan->diagnostics.begin(),
                               plan->diagnostics.end());
    }
  }

  if (!installation) return state;
  state.installed = true;
  state.revision = installation->revision;
  // No check here looks at whether the agent has loaded the entry, so the load state is unverified
  // even when all files match.
  state.load_state = LoadState::unverified;
  // The last file that isn't installed decides: files that come out as missing, installed and
  // changed give changed. With no recorded files this stays empty and the revision alone decides.
  std::optional<ConfigurationState> last_not_installed;
  for (const auto& file : installation->files) {
    ConfigurationState file_result = file_state(services, *installation, file, state.diagnostics);
    if (file_result != ConfigurationState::installed) last_not_installed = file_result;
  }
  // File trouble goes before a revision mismatch. With a changed file and a differing revision the
  // state is changed, and k_definition_outdated isn't added.
  if (last_not_installed) {
    state.configuration_state = *last_not_installed;
  } else if (installation->revision != subagent.revision) {
    state.configuration_state = ConfigurationState::outdated;
    state.diagnostics.push_back(std::string(k_definition_outdated));
  } else {
    state.configuration_state = ConfigurationState::installed;
  }
  return state;
}

// The subagents loop resolves against snapshot.members and snapshot.agents, so both must be
// complete before it starts. All evaluations use the same loaded skills and stored state, which
// keeps the views consistent with each other.
base::MessageResult<SubagentsSnapshot> build_subagents_snapshot(const SubagentServices& services) {
  const AgentDetectionSnapshot detections = services.detector().detect();
  const SubagentsState stored = CORVANE_TRY(normalized(services.subagent_port().load_subagents()));
  const std::vector<CenterSnapshot> skills =
      CORVANE_TRY(normalized(services.catalog().list_skill_centers()));

  SubagentsSnapshot snapshot;
  for (const CenterSnapshot& skill : skills) {
    // A failed metadata call ends the snapshot, whereas a skill that comes back with a reason code
    // stays listed and marks the subagents that use it.
    auto metadata = CORVANE_TRY(normalized(services.catalog().center_metadata(skill)));
    snapshot.members.push_back({content_contracts::name_key(skill.name), skill.name,
                                std::move(metadata.description), std::move(metadata.reason_code)});
  }
  std::stable_sort(
      snapshot.members.begin(), snapshot.members.end(),
      [](const SubagentMember& a, const SubagentMember& b) { return a.name_key < b.name_key; });

  for (const auto& provider : services.providers()) {
    AgentDescriptor descriptor = provider->skills_root(services.home());
    auto detection = detections.find(descriptor.id);
    const bool found =
        detection != detections.end() && detection->second.kind == AgentProgramStatus::Kind::found;
    if (found && descriptor.availability.available) {
      snapshot.agents.push_back({std::move(descriptor), provider->subagent_capability()});
      // The descriptor has just been moved from, so the code below must not be reached for this
      // provider.
      continue;
    }
    const bool named = std::any_of(stored.installations.begin(), stored.installations.end(),
                                   [&](const SubagentInstallation& installation) {
                                     return installation.agent_id == descriptor.id;
                                   });
    // An agent that can't be used is listed only if a stored installation names it.
    if (!named) continue;
    // Stays not_found when detection has no entry for the agent. A program that was found can get
    // here only because its target isn't available, hence target_unavailable.
    AgentReferenceState state = AgentReferenceState::not_found;
    if (found) {
      state = AgentReferenceState::target_unavailable;
    } else if (detection != detections.end() &&
               detection->second.kind == AgentProgramStatus::Kind::probe_failed) {
      state = AgentReferenceState::probe_failed;
    }
    snapshot.agent_references.push_back({std::move(descriptor), state});
  }
  std::stable_sort(snapshot.agents.begin(), snapshot.agents.end(),
                   [](const SubagentAgent& a, const SubagentAgent& b) {
                     return agent_order_less(a.agent, b.agent);
                   });
  std::stable_sort(snapshot.agent_references.begin(), snapshot.agent_references.end(),
                   [](const SubagentAgentReference& a, const SubagentAgentReference& b) {
                     return agent_order_less(a.agent, b.agent);
                   });

  for (const Subagent& subagent : stored.subagents) {
    SubagentView view;
    view.members = resolve_subagent_members(subagent.members, snapshot.members);
    if (std::any_of(view.members.begin(), view.members.end(),
                    [](const SubagentMember& member) { return member.reason_code.has_value(); })) {
      // One member with a reason is enough, and the view gets this general code whatever the
      // member's own reason says.
      view.reason_code = std::string(k_member_unavailable);
    }
    auto usable = [&](std::string_view agent_id) {
      return std::any_of(snapshot.agents.begin(), snapshot.agents.end(),
                         [&](const SubagentAgent& agent) { return agent.agent.id == agent_id; });
    };
    // Each usable agent gets a state, also where the subagent isn't installed.
    for (const SubagentAgent& agent : snapshot.agents) {
      view.installations.push_back(evaluate_subagent_installation(
          services, subagent, agent.agent.id,
          find_subagent_installation(stored, subagent.id, agent.agent.id), skills));
    }
    // Adds the installations on agents that the first loop didn't cover. With usable agents A and
    // B and installations on A and C, the states are for A, B and C, while agent_ids lists A and
    // C.
    for (const SubagentInstallation& installation : stored.installations) {
      if (installation.subagent_id != subagent.id) continue;
      view.agent_ids.push_back(installation.agent_id);
      if (usable(installation.agent_id)) continue;
      view.installations.push_back(evaluate_subagent_installation(
          services, subagent, installation.agent_id, installation, skills));
    }
    view.subagent = subagent;
    snapshot.subagents.push_back(std::move(view));
  }
  // Sorted by name key, not by the name as written; the id settles names that share a key.
  std::stable_sort(snapshot.subagents.begin(), snapshot.subagents.end(),
                   [](const SubagentView& a, const SubagentView& b) {
                     const std::string a_key = content_contracts::name_key(a.subagent.name);
                     const std::string b_key = content_contracts::name_key(b.subagent.name);
                     if (a_key != b_key) return a_key < b_key;
                     return a.subagent.id < b.subagent.id;
                   });

  snapshot.storage_issues = CORVANE_TRY(normalized(services.catalog().list_unfinished_mutations()));
  return snapshot;
}

// Builds the whole snapshot to return one view, so it costs as much and fails in the same cases,
// even when the trouble lies with another subagent's data.
base::MessageResult<SubagentView> find_subagent_view(const SubagentServices& services,
                                                     std::string_view subagent_id) {
  SubagentsSnapshot snapshot = CORVANE_TRY(build_subagents_snapshot(services));
  for (SubagentView& view : snapshot.subagents) {
    if (view.subagent.id == subagent_id) return std::move(view);
  }
  return fail(k_not_found);
}

}  // namespace corvane::subagents
