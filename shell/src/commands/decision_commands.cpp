// The discovery page's decisions on candidates: the preview of a batch with its confirmation,
// the batch itself, a same-name conflict settled, and a candidate compared with the library
// skill of its name.
#include <array>

#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/commands/command_rows.hpp"
#include "corvane/shell/wire/decision_requests.hpp"
#include "corvane/shell/wire/decision_results.hpp"
#include "corvane/shell/wire/skills_results.hpp"
#include "corvane/shell/wire/source_operation_results.hpp"

namespace corvane::shell::commands {
namespace {

using bootstrap::DesktopRuntime;
using Changes = std::vector<discovery::DecisionChange>;

// Candidates enter and leave the library: both views change.
const CommandEvents k_decided{EventRule::after_success,
                              {Invalidation::discovery, Invalidation::skills}};

// Hands over no events, unlike the two commands that decide something, so a preview by itself
// leaves both views as they are.
void preview_discovery_decisions(const CommandContext& context, Changes changes) {
  run_facade_command<discovery::DecisionPreview>(
      context,
      [changes = std::move(changes)](const DesktopRuntime& runtime) {
        return runtime.preview_discovery_decisions(changes);
      },
      writer<discovery::DecisionPreview>(wire::discovery_decisions_preview_to_json_response));
}

// An absent confirmation reaches the runtime as an empty optional, so judging whether the batch
// needs one is left to the runtime. k_decided announces discovery first and skills second, and
// only when the batch ends with a value; a service error or a failed task announces neither.
void set_discovery_decisions(const CommandContext& context, Changes changes,
                             std::optional<std::string> confirmation) {
  run_facade_command<std::vector<std::string>>(
      context,
      [changes = std::move(changes),
       confirmation = std::move(confirmation)](const DesktopRuntime& runtime) {
        return runtime.set_discovery_decisions(changes, confirmation);
      },
      writer<std::vector<std::string>>(wire::discovery_decisions_to_json_response), k_decided);
}

// The resolution and the optional new name travel together unchecked: whether a name fits the
// chosen resolution is for the runtime to say. The string it returns is the whole answer.
void resolve_discovery_conflict(const CommandContext& context, std::string item_id,
                                discovery::ConflictResolution resolution,
                                std::optional<std::string> new_name) {
  run_facade_command<std::string>(
      context,
      [item_id = std::move(item_id), resolution,
       new_name = std::move(new_name)](const DesktopRuntime& runtime) {
        return runtime.resolve_discovery_conflict(item_id, resolution, new_name);
      },
      [](std::string& resolved) { return wire::string_to_json_response(resolved); }, k_decided);
}

void compare_discovery_content(const CommandContext& context, std::string item_id) {
  run_facade_command<content_contracts::ContentComparison>(
      context,
      [item_id = std::move(item_id)](const DesktopRuntime& runtime) {
        return runtime.compare_discovery_content(item_id);
      },
      writer<content_contracts::ContentComparison>(wire::content_comparison_to_json_response));
}

// Shared by the preview and the batch, so both read "changes" with the same decoder and a list
// accepted by one has the same form for the other.
constexpr auto k_changes =
    wire::decoded<ArgType::decision_change_list, wire::decision_changes_from_value>("changes");
constexpr auto k_decision_changes = wire::params(k_changes);
constexpr auto k_set_discovery_decisions =
    wire::params(k_changes, wire::optional_text("confirmation"));
// The order follows the handler's parameters after the context: item, resolution, new name. Both
// texts keep their page names, "itemId" and "newName", here only.
constexpr auto k_resolve_discovery_conflict = wire::params(
    wire::text("itemId"),
    wire::enumeration<wire::conflict_resolution_from_value>("resolution", "ConflictResolution"),
    wire::optional_text("newName"));

constexpr std::array k_decision_commands{
    command<k_item_id, compare_discovery_content>("compare_discovery_content", k_gate),
    command<k_decision_changes, preview_discovery_decisions>("preview_discovery_decisions", k_gate),
    command<k_set_discovery_decisions, set_discovery_decisions>("set_discovery_decisions", k_gate),
    command<k_resolve_discovery_conflict, resolve_discovery_conflict>("resolve_discovery_conflict",
                                                                      k_gate),
};

}  // namespace

// The span views an array with static storage, so callers may keep it as long as the program runs.
std::span<const CommandSpec> decision_commands() { return k_decision_commands; }

}  // namespace corvane::shell::commands
