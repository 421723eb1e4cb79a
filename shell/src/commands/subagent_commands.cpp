// The subagents page: its view, the preview of a change with the confirmation the change then
// needs, the confirmed change, and a description drafted by an agent's program.
#include <array>

#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/wire/subagent_requests.hpp"
#include "corvane/shell/wire/subagent_results.hpp"

namespace corvane::shell::commands {
namespace {

using bootstrap::DesktopRuntime;

// A change may have touched the agents' folders whether or not it went through, so both views
// are read again after it returns.
const CommandEvents k_subagents_then_skills{EventRule::after_return,
                                            {Invalidation::subagents, Invalidation::skills}};

subagents::SubagentRequest request_of(const CommandContext& context) {
  return *context.args().decoded<subagents::SubagentRequest>("request",
                                                             wire::subagent_request_from_value);
}

void subagents_snapshot(const CommandContext& context) {
  run_facade_command<subagents::SubagentsSnapshot>(
      context, [](const DesktopRuntime& runtime) { return runtime.subagents_snapshot(); },
      writer<subagents::SubagentsSnapshot>(wire::subagents_snapshot_to_json_response));
}

void preview_subagent(const CommandContext& context) {
  run_facade_command<subagents::SubagentPreview>(
      context,
      [request = request_of(context)](const DesktopRuntime& runtime) {
        return runtime.preview_subagent(request);
      },
      writer<subagents::SubagentPreview>(wire::subagent_preview_to_json_response));
}

void command_subagent(const CommandContext& context) {
  run_facade_command<subagents::SubagentCommandResult>(
      context,
      [request = request_of(context)](const DesktopRuntime& runtime) {
        return runtime.command_subagent(request);
      },
      writer<subagents::SubagentCommandResult>(wire::subagent_command_result_to_json_response),
      k_subagents_then_skills);
}

void subagent_description_draft(const CommandContext& context) {
  auto request = *context.args().decoded<subagents::DescriptionDraftRequest>(
      "request", wire::description_draft_request_from_value);
  run_facade_command<std::string>(
      context,
      [request = std::move(request)](const DesktopRuntime& runtime) {
        return runtime.subagent_description_draft(request);
      },
      [](std::string& description) { return wire::string_to_json_response(description); });
}

constexpr std::array<AsyncCommand, 4> k_commands{{
    {"subagents_snapshot", subagents_snapshot},
    {"preview_subagent", preview_subagent},
    {"command_subagent", command_subagent},
    {"subagent_description_draft", subagent_description_draft},
}};

}  // namespace

std::span<const AsyncCommand> subagent_commands() { return k_commands; }

}  // namespace corvane::shell::commands
