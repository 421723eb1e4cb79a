/*
 * Plans the native files that installing a subagent gives on one agent, and the matching preview
 * items. An install picks the provider, checks the agent and its capability, binds each member to
 * its enabled skill entry, and hands the finished definition to the provider, which returns the
 * files. An uninstall takes its paths from the stored installation instead. Install planning also
 * reports the skills it relied on, so that a caller can recheck them before the change is made.
 */
#include "corvane/subagents/native_plans.hpp"

#include "corvane/base/try.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/subagents/empty_prompt_version.hpp"
#include "member_skills.hpp"

namespace corvane::subagents {
namespace {

using agent_detection::AgentProgramStatus;
using extension_runtime::NativeSkillBinding;
using extension_runtime::NativeSubagentDefinition;

std::vector<std::filesystem::path> file_paths(
    const std::vector<content_contracts::NativeConfigFile>& files) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(files.size());
  for (const auto& file : files) paths.emplace_back(file.path);
  return paths;
}

}  // namespace

std::string_view preview_action_text(PreviewAction action) {
  return action == PreviewAction::install ? "install" : "uninstall";
}

// An agent missing from the snapshot, one not found and one found without program data all give
// nullopt, so callers need not tell them apart.
std::optional<std::string> detected_agent_version(const AgentDetectionSnapshot& detections,
                                                  std::string_view agent_id) {
  auto found = detections.find(std::string(agent_id));
  if (found == detections.end() || found->second.kind != AgentProgramStatus::Kind::found ||
      !found->second.program) {
    return std::nullopt;
  }
  return found->second.program->version;
}

// Compares name keys, not raw names, and the first match wins. The pointer refers into `skills`
// and is valid only as long as that storage.
const CenterSnapshot* find_skill_by_key(std::span<const CenterSnapshot> skills,
                                        std::string_view name_key) {
  for (const CenterSnapshot& skill : skills) {
    if (content_contracts::name_key(skill.name) == name_key) return &skill;
  }
  return nullptr;
}

base::MessageResult<void> check_agent_prompt_support(
    const Subagent& subagent, const extension_runtime::SubagentCapability& capability,
    std::string_view agent_id, const AgentDetectionSnapshot& detections) {
  const auto version = detected_agent_version(detections, agent_id);
  // An undetected agent is passed on as "no version" and does not fail here. The view borrows from
  // `version`, which outlives the call.
  return check_empty_prompt_version(
      subagent.role_prompt, capability,
      version ? std::optional<std::string_view>(*version) : std::nullopt);
}

// Skills are appended to referenced_skills as members pass, and a later failure does not take them
// back, so the list is complete only on success.
base::MessageResult<NativeInstallationPlan> plan_subagent_native_changes(
    const SubagentServices& services, const Subagent& subagent, std::string_view agent_id,
    const AgentDetectionSnapshot& detections, std::vector<CenterSnapshot>& referenced_skills) {
  auto match = find_agent_provider(services, agent_id);
  if (!match || !detected_agent_version(detections, agent_id)) return fail(k_agent_unavailable);
  const AgentContentProvider& provider = *match->provider;
  if (!provider.skills_root(services.home()).availability.available) {
    return fail(k_agent_unavailable);
  }
  const auto capability = provider.subagent_capability();
  if (!capability.supported) return fail(k_unsupported);
  CORVANE_TRY(check_agent_prompt_support(subagent, capability, agent_id, detections));

  NativeSubagentDefinition definition{
      subagent.id, subagent.name, subagent.description, subagent.role_prompt, {}};
  std::optional<std::vector<CenterSnapshot>> skills;
  for (const auto& member : subagent.members) {
    // Loaded at the first member and reused for the rest, so a subagent without members does not
    // read the skill list at all.
    if (!skills) skills = CORVANE_TRY(normalized(services.catalog().list_skill_centers()));
    const CenterSnapshot* skill = find_skill_by_key(*skills, member.name_key);
    if (skill == nullptr) return fail(k_member_unavailable);
    // Runs before the enabled check, so a member with a reason code is reported as unavailable and
    // not as merely not enabled.
    CORVANE_TRY(detail::check_member_metadata(services, *skill));
    auto entry = CORVANE_TRY(detail::member_entry(services, provider, *skill, agent_id));
    CORVANE_TRY(detail::check_member_enabled(services, *skill, agent_id, entry.plan));
    definition.skills.push_back(NativeSkillBinding{entry.entry_name, entry.plan.entry_path});
    referenced_skills.push_back(*skill);
  }

  auto plan = provider.subagent_plan(services.home(), definition);
  if (!plan) return std::unexpected(std::move(plan.error().code));

  NativeInstallationPlan planned;
  // plan->files is copied, not moved, because file_paths reads it again for the preview item
  // below.
  planned.installation = SubagentInstallation{subagent.id, std::string(agent_id), subagent.revision,
                                              plan->home_path.string(), plan->files};
  planned.item = SubagentPreviewItem{provider.skills_root(services.home()), subagent.id,
                                     PreviewAction::install, file_paths(plan->files),
                                     std::move(plan->diagnostics)};
  return planned;
}

// Neither a detected program nor an available skills folder is required, so an installation can
// still be planned away after its program is gone. Only an agent without a provider fails.
base::MessageResult<SubagentPreviewItem> plan_subagent_uninstall_item(
    const SubagentServices& services, const SubagentInstallation& installation) {
  auto match = find_agent_provider(services, installation.agent_id);
  if (!match) return fail(k_agent_unavailable);
  return SubagentPreviewItem{std::move(match->descriptor),
                             installation.subagent_id,
                             PreviewAction::uninstall,
                             file_paths(installation.files),
                             {}};
}

}  // namespace corvane::subagents
