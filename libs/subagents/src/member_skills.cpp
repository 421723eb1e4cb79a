/*
 * Works out where a member skill lies on one agent and checks that it can be used there.
 * member_entry comes first, because check_member_enabled needs the plan it returns.
 * check_member_metadata depends on neither and looks only at the catalog.
 */
#include "member_skills.hpp"

#include "corvane/base/try.hpp"

namespace corvane::subagents::detail {

base::MessageResult<MemberEntry> member_entry(const SubagentServices& services,
                                              const AgentContentProvider& provider,
                                              const CenterSnapshot& skill,
                                              std::string_view agent_id) {
  auto managed = CORVANE_TRY(
      normalized(services.applications().managed_entry_name(skill.id, std::string(agent_id))));
  // The recorded name goes first so that the plan points at the entry already managed when its
  // name differs from the skill's.
  std::string entry_name = managed.value_or(skill.name);
  auto artifact = CORVANE_TRY(normalized(services.catalog().artifact_path(skill.artifact_hash)));
  auto plan = provider.skill_target(services.home(), entry_name, artifact);
  if (!plan) return std::unexpected(std::move(plan.error().code));
  return MemberEntry{std::move(entry_name), std::move(*plan)};
}

base::MessageResult<void> check_member_enabled(const SubagentServices& services,
                                               const CenterSnapshot& skill,
                                               std::string_view agent_id,
                                               const persistence::AgentEntryPlan& plan) {
  auto application = CORVANE_TRY(
      normalized(services.applications().load_agent_application(skill.id, std::string(agent_id))));
  // An older artifact counts as not enabled: with hash A applied and B now current, the member
  // fails until B is applied.
  if (!application || application->applied_artifact_hash != skill.artifact_hash) {
    return fail(k_dependencies_not_enabled);
  }
  // The application record alone does not prove that the entry is still in place, so the entry
  // itself is inspected as well.
  auto observed =
      CORVANE_TRY(normalized(services.applications().inspect_agent_entry(skill.id, plan)));
  if (observed.kind != lifecycle::EntryObservation::Kind::managed_current) {
    return fail(k_dependencies_not_enabled);
  }
  return {};
}

base::MessageResult<void> check_member_metadata(const SubagentServices& services,
                                                const CenterSnapshot& skill) {
  auto metadata = CORVANE_TRY(normalized(services.catalog().center_metadata(skill)));
  if (metadata.reason_code) return fail(k_member_unavailable);
  return {};
}

}  // namespace corvane::subagents::detail
