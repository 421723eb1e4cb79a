// What an agent already had where a library skill belongs: the conflict with its preview and
// resolution, the originals saved by a resolution, and the file-by-file comparisons.
#include <array>

#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/wire/skill_operation_results.hpp"
#include "corvane/shell/wire/skill_requests.hpp"
#include "corvane/shell/wire/skills_results.hpp"

namespace corvane::shell::commands {
namespace {

using bootstrap::DesktopRuntime;
using catalog::SkillOperationResult;

// A resolution changes both the library's agents and the candidate it may name.
const CommandEvents k_conflict_resolved{EventRule::after_return,
                                        {Invalidation::skills, Invalidation::discovery}};
const CommandEvents k_original_changed{EventRule::after_return, {Invalidation::skills}};

void preview_agent_conflict(const CommandContext& context) {
  const CommandArgs args = context.args();
  auto center_id = *args.text("centerId");
  auto agent_id = *args.text("agentId");
  auto candidate_item_id = *args.optional_text("candidateItemId");
  run_facade_command<catalog::AgentConflictPreview>(
      context,
      [center_id = std::move(center_id), agent_id = std::move(agent_id),
       candidate_item_id = std::move(candidate_item_id)](const DesktopRuntime& runtime) {
        return runtime.preview_agent_conflict(center_id, agent_id, candidate_item_id);
      },
      writer<catalog::AgentConflictPreview>(wire::agent_conflict_preview_to_json_response));
}

void resolve_agent_conflict(const CommandContext& context) {
  auto request = *context.args().decoded<catalog::AgentConflictRequest>(
      "request", wire::agent_conflict_request_from_value);
  run_facade_command<SkillOperationResult>(
      context,
      [request = std::move(request)](const DesktopRuntime& runtime) {
        return runtime.resolve_agent_conflict(request);
      },
      writer<SkillOperationResult>(wire::skill_operation_result_to_json_response),
      k_conflict_resolved);
}

void preview_agent_original_restore(const CommandContext& context) {
  const CommandArgs args = context.args();
  auto center_id = *args.text("centerId");
  auto agent_id = *args.text("agentId");
  auto original_id = *args.text("originalId");
  run_facade_command<catalog::AgentOriginalRestorePreview>(
      context,
      [center_id = std::move(center_id), agent_id = std::move(agent_id),
       original_id = std::move(original_id)](const DesktopRuntime& runtime) {
        return runtime.preview_agent_original_restore(center_id, agent_id, original_id);
      },
      writer<catalog::AgentOriginalRestorePreview>(
          wire::agent_original_restore_preview_to_json_response));
}

void restore_agent_original(const CommandContext& context) {
  auto request = *context.args().decoded<catalog::RestoreAgentOriginalRequest>(
      "request", wire::restore_agent_original_request_from_value);
  run_facade_command<SkillOperationResult>(
      context,
      [request = std::move(request)](const DesktopRuntime& runtime) {
        return runtime.restore_agent_original(request);
      },
      writer<SkillOperationResult>(wire::skill_operation_result_to_json_response),
      k_original_changed);
}

void export_agent_original(const CommandContext& context) {
  auto request = *context.args().decoded<catalog::ExportAgentOriginalRequest>(
      "request", wire::export_agent_original_request_from_value);
  run_facade_command<catalog::AgentOriginalExportResult>(
      context,
      [request = std::move(request)](const DesktopRuntime& runtime) {
        return runtime.export_agent_original(request);
      },
      writer<catalog::AgentOriginalExportResult>(wire::agent_original_export_to_json_response),
      k_original_changed);
}

void compare_agent_content(const CommandContext& context) {
  const CommandArgs args = context.args();
  auto center_id = *args.text("centerId");
  auto agent_id = *args.text("agentId");
  run_facade_command<content_contracts::ContentComparison>(
      context,
      [center_id = std::move(center_id),
       agent_id = std::move(agent_id)](const DesktopRuntime& runtime) {
        return runtime.compare_agent_content(center_id, agent_id);
      },
      writer<content_contracts::ContentComparison>(wire::content_comparison_to_json_response));
}

constexpr std::array<AsyncCommand, 6> k_commands{{
    {"preview_agent_conflict", preview_agent_conflict},
    {"resolve_agent_conflict", resolve_agent_conflict},
    {"preview_agent_original_restore", preview_agent_original_restore},
    {"restore_agent_original", restore_agent_original},
    {"export_agent_original", export_agent_original},
    {"compare_agent_content", compare_agent_content},
}};

}  // namespace

std::span<const AsyncCommand> agent_content_commands() { return k_commands; }

}  // namespace corvane::shell::commands
