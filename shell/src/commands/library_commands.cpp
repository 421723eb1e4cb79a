// The skills page's view, its library maintenance, skill applications and versions.
#include <array>

#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/wire/skill_requests.hpp"
#include "corvane/shell/wire/skills_results.hpp"

namespace corvane::shell::commands {
namespace {

using bootstrap::DesktopRuntime;
using catalog::SkillOperationResult;

const CommandEvents k_skills_after_work{EventRule::after_work, {Invalidation::skills}};
const CommandEvents k_skills_after_success{EventRule::after_success, {Invalidation::skills}};

wire::Body write_skill_operation(SkillOperationResult& result) {
  return wire::skill_operation_result_to_json_response(result);
}

void skills_snapshot(const CommandContext& context) {
  auto agent_id = *context.args().optional_text("agentId");
  run_facade_command<bootstrap::SkillsSnapshot>(
      context,
      [agent_id = std::move(agent_id)](const DesktopRuntime& runtime) {
        return runtime.skills_snapshot(agent_id);
      },
      skills_view_answer);
}

void install_builtin_skill(const CommandContext& context) {
  const CommandArgs args = context.args();
  auto id = *args.text("id");
  auto agent_id = *args.text("agentId");
  run_facade_command<Nothing>(
      context,
      [id = std::move(id), agent_id = std::move(agent_id)](const DesktopRuntime& runtime) {
        return nothing_from(runtime.install_builtin_skill(id, agent_id));
      },
      write_nothing, k_skills_after_work);
}

void recover_managed_state(const CommandContext& context) {
  run_facade_command<Nothing>(
      context,
      [](const DesktopRuntime& runtime) { return nothing_from(runtime.recover_managed_state()); },
      write_nothing, k_skills_after_success);
}

void set_skill_applications(const CommandContext& context) {
  auto request = *context.args().decoded<catalog::SkillApplicationRequest>(
      "request", wire::skill_application_request_from_value);
  run_facade_command<SkillOperationResult>(
      context,
      [request = std::move(request)](const DesktopRuntime& runtime) {
        return runtime.set_skill_applications(request);
      },
      write_skill_operation, k_skills_after_work);
}

void command_skill_application(const CommandContext& context) {
  const CommandArgs args = context.args();
  auto center_id = *args.text("centerId");
  auto agent_id = *args.text("agentId");
  auto command = *args.decoded<catalog::SkillApplicationCommand>(
      "command", wire::skill_application_command_from_value);
  run_facade_command<SkillOperationResult>(
      context,
      [center_id = std::move(center_id), agent_id = std::move(agent_id),
       command](const DesktopRuntime& runtime) {
        return runtime.command_skill_application(center_id, agent_id, command);
      },
      write_skill_operation, k_skills_after_work);
}

constexpr std::array<AsyncCommand, 5> k_commands{{
    {"skills_snapshot", skills_snapshot},
    {"install_builtin_skill", install_builtin_skill},
    {"recover_managed_state", recover_managed_state},
    {"set_skill_applications", set_skill_applications},
    {"command_skill_application", command_skill_application},
}};

}  // namespace

std::span<const AsyncCommand> library_commands() { return k_commands; }

// The page shows an unavailable agent by its code; the message stays internal.
wire::Body skills_view_answer(bootstrap::SkillsSnapshot& snapshot) {
  for (auto& agent : snapshot.view.agents) {
    if (!agent.availability.available) agent.availability.message = agent.availability.code;
  }
  return wire::skills_snapshot_to_json_response(snapshot.view);
}

}  // namespace corvane::shell::commands
