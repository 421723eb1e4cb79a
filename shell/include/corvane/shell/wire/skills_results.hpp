// The answers of the skills page: the skills view, one skill's detail, the outcome of a skill
// application change and of a journaled application operation, content comparisons and the
// removal impact, each in its wire form (camelCase keys in the wire's order, which is not
// always the order the service's records declare).
//
// Only paths can fail (an agent's skill folder, an entry path); the failure replaces the whole
// body. Plain functions; thread-safe.
#pragma once

#include <optional>
#include <string>

#include "corvane/bootstrap/registries/builtin_skill_views.hpp"
#include "corvane/catalog/applications/application_records.hpp"
#include "corvane/catalog/applications/skill_application_requests.hpp"
#include "corvane/catalog/detail/skill_detail.hpp"
#include "corvane/catalog/snapshot/skills_snapshot.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/lifecycle/subagents/removal_impact.hpp"
#include "corvane/shell/wire/result_json.hpp"

namespace corvane::shell::wire {

// ---- Records ----

json::Status write_agent_descriptor(std::string& out, const catalog::AgentDescriptor& agent);
json::Status write_agent_availability(std::string& out,
                                      const catalog::AgentAvailability& availability);
json::Status write_agent_application_state(std::string& out, const catalog::AgentEntryState& state);
json::Status write_master_application_state(std::string& out,
                                            const catalog::ApplicationSummary& master);
json::Status write_skill_application(std::string& out,
                                     const catalog::AgentApplicationPlan& application);
// A library skill with its state in every agent (`SkillSummary`).
json::Status write_skill_summary(std::string& out, const catalog::SkillApplicationPlan& skill);
json::Status write_content_source_snapshot(std::string& out,
                                           const catalog::ContentSourceSnapshot& source);
json::Status write_skill_versions(std::string& out, const catalog::SkillVersions& versions);
json::Status write_content_version(std::string& out, const catalog::ContentVersion& version);
json::Status write_agent_original(std::string& out, const catalog::AgentOriginalSummary& original);
json::Status write_content_removal_impact(std::string& out,
                                          const lifecycle::ContentRemovalImpact& impact);
json::Status write_removal_subagent_reference(std::string& out,
                                              const lifecycle::RemovalSubagentReference& reference);
json::Status write_content_side(std::string& out, const content_contracts::ContentSummary& side);
json::Status write_content_change(std::string& out, const content_contracts::ContentChange& change);
// A skill shipped inside the application (`BuiltinSkill`), its descriptions under "zh-CN", "en".
json::Status write_builtin_skill(std::string& out, const bootstrap::BuiltInSkillView& skill);

// ---- Answers ----

// `builtIns` between `skills` and `storageIssues`, only when there is a built-in skill.
Body skills_snapshot_to_json_response(
    const catalog::SkillsView& view, const std::vector<bootstrap::BuiltInSkillView>& builtins = {});
// `set_builtin_skill_hidden`: the built-in skills in the service's order; `[]` when none.
Body builtin_skills_to_json_response(const std::vector<bootstrap::BuiltInSkillView>& builtins);
Body skill_detail_to_json_response(const catalog::SkillDetail& detail);
// `operationId`, `affected`, `value` (the skill as it now is). A change whose view could not be
// planned again still answers what it did, with `value` null, and the page reloads.
Body skill_operation_result_to_json_response(const catalog::SkillOperationResult& result);
// null when the store knows no such operation.
Body skill_application_operation_to_json_response(
    const std::optional<catalog::ApplicationReceipt>& operation);
Body content_comparison_to_json_response(const content_contracts::ContentComparison& comparison);

}  // namespace corvane::shell::wire
