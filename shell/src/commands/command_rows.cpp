/*
 * Supplies commands with a runtime, or with the reason there is none, and turns a finished answer
 * into a resolve or a reject. A refused gate hands on its own error.
 */
#include "corvane/shell/commands/command_rows.hpp"

namespace corvane::shell::commands {

ApiError unavailable_in_this_build(std::string_view command) {
  return ApiError::with_message(
      "internal", "The command " + std::string(command) + " is not available in this build");
}

std::expected<SyncRuntime, ApiError> pass_synchronous_gate(const CommandContext& context) {
  auto gated = context.state.runtime->gate();
  if (!gated) return std::unexpected(gated.error());
  SyncRuntime runtime = (*gated)->services();
  if (!runtime) return std::unexpected(unavailable_in_this_build(context.name()));
  return runtime;
}

void answer_synchronous(const CommandContext& context, SyncAnswer answer) {
  if (answer) {
    // The body may itself hold an error; answer() then rejects.
    context.answer(std::move(*answer));
  } else {
    context.fail(answer.error());
  }
}

}  // namespace corvane::shell::commands
