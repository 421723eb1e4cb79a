// The subagents page: its view, the preview of a change with the confirmation the change then
// needs, the confirmed change, and a description drafted by an agent's program.
#include <array>

#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/commands/command_rows.hpp"
#include "corvane/shell/wire/subagent_requests.hpp"
#include "corvane/shell/wire/subagent_results.hpp"

namespace corvane::shell::commands {
namespace {

using bootstrap::DesktopRuntime;

// A change may have touched the agents' folders whether or not it went through, so both views
// are read again after it returns.
const CommandEvents k_subagents_then_skills{EventRule::after_return,
                                            {Invalidation::subagents, Invalidation::skills}};

// Takes no arguments, so its closure captures nothing; the snapshot type is passed to the writer
// unchanged.
void subagents_snapshot(const CommandContext& context) {
  run_facade_command<subagents::SubagentsSnapshot>(
      context, [](const DesktopRuntime& runtime) { return runtime.subagents_snapshot(); },
      writer<subagents::SubagentsSnapshot>(wire::subagents_snapshot_to_json_response));
}

// Takes the same request type as command_subagent, but passes no events, so a preview by itself
// makes neither view reload.
void preview_subagent(const CommandContext& context, subagents::SubagentRequest request) {
  run_facade_command<subagents::SubagentPreview>(
      context,
      [request = std::move(request)](const DesktopRuntime& runtime) {
        return runtime.preview_subagent(request);
      },
      writer<subagents::SubagentPreview>(wire::subagent_preview_to_json_response));
}

// Hands the request on whole. Any check of a confirmation inside it is left to the runtime, and a
// refusal still announces both views because the rule is after_return.
void command_subagent(const CommandContext& context, subagents::SubagentRequest request) {
  run_facade_command<subagents::SubagentCommandResult>(
      context,
      [request = std::move(request)](const DesktopRuntime& runtime) {
        return runtime.command_subagent(request);
      },
      writer<subagents::SubagentCommandResult>(wire::subagent_command_result_to_json_response),
      k_subagents_then_skills);
}

// Answers with the drafted text alone, as a JSON string. It passes no events: the draft goes back
// to the page and is not applied by this handler.
void subagent_description_draft(const CommandContext& context,
                                subagents::DescriptionDraftRequest request) {
  run_facade_command<std::string>(
      context,
      [request = std::move(request)](const DesktopRuntime& runtime) {
        return runtime.subagent_description_draft(request);
      },
      [](std::string& description) { return wire::string_to_json_response(description); });
}

// The preview and the change share this row, so the page can send both in one form. A change to
// the decoder therefore affects both commands, and they should be tested together.
constexpr auto k_subagent_request =
    wire::params(wire::record<wire::subagent_request_from_value>("request", "SubagentRequest"));
constexpr auto k_description_draft_request = wire::params(
    wire::record<wire::description_draft_request_from_value>("request", "DescriptionDraftRequest"));

// The name at the end of each row is what the page calls, so it has to stay as it is even if a
// handler is renamed.
constexpr std::array k_subagent_commands{
    command<k_no_arguments, subagents_snapshot>("subagents_snapshot", k_gate),
    command<k_subagent_request, preview_subagent>("preview_subagent", k_gate),
    command<k_subagent_request, command_subagent>("command_subagent", k_gate),
    command<k_description_draft_request, subagent_description_draft>("subagent_description_draft",
                                                                     k_gate),
};

}  // namespace

// The handlers and the array are local to this file, so this function is the way other code
// reaches the commands.
std::span<const CommandSpec> subagent_commands() { return k_subagent_commands; }

}  // namespace corvane::shell::commands
