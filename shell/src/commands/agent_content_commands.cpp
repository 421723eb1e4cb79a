// What an agent already had where a library skill belongs: the conflict with its preview and
// resolution, the originals saved by a resolution, and the file-by-file comparisons.
#include <array>

#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/commands/command_rows.hpp"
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
// Shared by restoring and exporting an original. Discovery is left out because, unlike a
// resolution, neither request is tied to a candidate.
const CommandEvents k_original_changed{EventRule::after_return, {Invalidation::skills}};

// The candidate may be absent: std::nullopt is passed through to the runtime as it is, not
// replaced by an empty string.
void preview_agent_conflict(const CommandContext& context, std::string center_id,
                            std::string agent_id, std::optional<std::string> candidate_item_id) {
  // No events are given, in contrast to the resolution below: a preview leaves the views as they
  // are.
  run_facade_command<catalog::AgentConflictPreview>(
      context,
      [center_id = std::move(center_id), agent_id = std::move(agent_id),
       candidate_item_id = std::move(candidate_item_id)](const DesktopRuntime& runtime) {
        return runtime.preview_agent_conflict(center_id, agent_id, candidate_item_id);
      },
      writer<catalog::AgentConflictPreview>(wire::agent_conflict_preview_to_json_response));
}

// Answers with the general skill operation result, as the restore of an original does, so both
// share one writer.
void resolve_agent_conflict(const CommandContext& context, catalog::AgentConflictRequest request) {
  run_facade_command<SkillOperationResult>(
      context,
      [request = std::move(request)](const DesktopRuntime& runtime) {
        return runtime.resolve_agent_conflict(request);
      },
      writer<SkillOperationResult>(wire::skill_operation_result_to_json_response),
      k_conflict_resolved);
}

// Three ids of the same type follow one another, so the compiler cannot catch a swap. The order
// center, agent, original must be the same here, in k_center_agent_original and in the runtime
// call.
void preview_agent_original_restore(const CommandContext& context, std::string center_id,
                                    std::string agent_id, std::string original_id) {
  run_facade_command<catalog::AgentOriginalRestorePreview>(
      context,
      [center_id = std::move(center_id), agent_id = std::move(agent_id),
       original_id = std::move(original_id)](const DesktopRuntime& runtime) {
        return runtime.preview_agent_original_restore(center_id, agent_id, original_id);
      },
      writer<catalog::AgentOriginalRestorePreview>(
          wire::agent_original_restore_preview_to_json_response));
}

// Takes a request record instead of the three ids of its preview, and announces the skills, which
// the preview does not.
void restore_agent_original(const CommandContext& context,
                            catalog::RestoreAgentOriginalRequest request) {
  run_facade_command<SkillOperationResult>(
      context,
      [request = std::move(request)](const DesktopRuntime& runtime) {
        return runtime.restore_agent_original(request);
      },
      writer<SkillOperationResult>(wire::skill_operation_result_to_json_response),
      k_original_changed);
}

// An export announces the skills as well, so it is not treated as a mere read. Its answer has a
// type and writer of its own, unlike the restore's.
void export_agent_original(const CommandContext& context,
                           catalog::ExportAgentOriginalRequest request) {
  run_facade_command<catalog::AgentOriginalExportResult>(
      context,
      [request = std::move(request)](const DesktopRuntime& runtime) {
        return runtime.export_agent_original(request);
      },
      writer<catalog::AgentOriginalExportResult>(wire::agent_original_export_to_json_response),
      k_original_changed);
}

// A read without events. Both ids are strings, so their order has to match the k_center_agent list
// in the table below.
void compare_agent_content(const CommandContext& context, std::string center_id,
                           std::string agent_id) {
  run_facade_command<content_contracts::ContentComparison>(
      context,
      [center_id = std::move(center_id),
       agent_id = std::move(agent_id)](const DesktopRuntime& runtime) {
        return runtime.compare_agent_content(center_id, agent_id);
      },
      writer<content_contracts::ContentComparison>(wire::content_comparison_to_json_response));
}

// The last entry is optional_text to fit the std::optional parameter of the body; the first two
// are required texts. The camel-case names are those the caller sends, such as "candidateItemId"
// for `candidate_item_id`.
constexpr auto k_preview_agent_conflict = wire::params(
    wire::text("centerId"), wire::text("agentId"), wire::optional_text("candidateItemId"));
constexpr auto k_agent_conflict_request = wire::params(
    wire::record<wire::agent_conflict_request_from_value>("request", "AgentConflictRequest"));
// Same first two entries as the conflict preview, but the third is a required text: a restore
// preview has to name its original.
constexpr auto k_center_agent_original =
    wire::params(wire::text("centerId"), wire::text("agentId"), wire::text("originalId"));
constexpr auto k_restore_agent_original =
    wire::params(wire::record<wire::restore_agent_original_request_from_value>(
        "request", "RestoreAgentOriginalRequest"));
constexpr auto k_export_agent_original =
    wire::params(wire::record<wire::export_agent_original_request_from_value>(
        "request", "ExportAgentOriginalRequest"));

// A command can be found by name only if it has a row here; a body without one is never reached
// through agent_content_commands.
constexpr std::array k_agent_content_commands{
    command<k_preview_agent_conflict, preview_agent_conflict>("preview_agent_conflict", k_gate),
    command<k_agent_conflict_request, resolve_agent_conflict>("resolve_agent_conflict", k_gate),
    command<k_center_agent, compare_agent_content>("compare_agent_content", k_gate),
    command<k_center_agent_original, preview_agent_original_restore>(
        "preview_agent_original_restore", k_gate),
    command<k_restore_agent_original, restore_agent_original>("restore_agent_original", k_gate),
    command<k_export_agent_original, export_agent_original>("export_agent_original", k_gate),
};

}  // namespace

// Hands out a view of the static table, not a copy, so pointers to its rows stay valid for later
// use.
std::span<const CommandSpec> agent_content_commands() { return k_agent_content_commands; }

}  // namespace corvane::shell::commands
