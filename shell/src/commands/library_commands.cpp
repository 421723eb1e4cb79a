// The skills page's view, its library maintenance, skill applications and versions.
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

// These three constants announce the same invalidation, skills, and differ only in the rule that
// decides when it goes out. Installing, hiding and both application commands use after_work;
// recovering, removing, restoring and syncing use after_success; saving local content and checking
// a source use after_return. The snapshot and the reveal are the two commands here that pass none
// of them.
const CommandEvents k_skills_after_work{EventRule::after_work, {Invalidation::skills}};
const CommandEvents k_skills_after_success{EventRule::after_success, {Invalidation::skills}};
const CommandEvents k_skills_after_return{EventRule::after_return, {Invalidation::skills}};

// Shared by the two application commands, whose runtime calls give the same result type. The
// parameter is a non-const reference because that is the shape the other result writers have too;
// nothing is changed here.
wire::Body write_skill_operation(SkillOperationResult& result) {
  return wire::skill_operation_result_to_json_response(result);
}

// An absent agent id reaches the runtime as an empty optional and is not turned into an empty
// string, so the two stay distinct. The writer, skills_view_answer, is defined after the unnamed
// namespace because it is not local to this file; it rewrites some messages before the response is
// built.
void skills_snapshot(const CommandContext& context, std::optional<std::string> agent_id) {
  run_facade_command<bootstrap::SkillsSnapshot>(
      context,
      [agent_id = std::move(agent_id)](const DesktopRuntime& runtime) {
        return runtime.skills_snapshot(agent_id);
      },
      skills_view_answer);
}

// Both strings are moved into the closure, so it owns them and does not depend on this function's
// parameters when it runs. The closure is not mutable, so the runtime receives them as const
// values. The handlers below follow the same pattern.
void install_builtin_skill(const CommandContext& context, std::string id, std::string agent_id) {
  run_facade_command<Nothing>(
      context,
      [id = std::move(id), agent_id = std::move(agent_id)](const DesktopRuntime& runtime) {
        // The command has no value to answer with, so nothing_from adapts the runtime's result to
        // the Nothing that run_facade_command is asked for here.
        return nothing_from(runtime.install_builtin_skill(id, agent_id));
      },
      write_nothing, k_skills_after_work);
}

using BuiltIns = std::optional<std::vector<bootstrap::BuiltInSkillView>>;

// The value is an optional list inside an already successful result, so there are three outcomes:
// an error, success with a list, and success without one.
void set_builtin_skill_hidden(const CommandContext& context, std::string id, bool hidden) {
  run_facade_command<BuiltIns>(
      context,
      [id = std::move(id), hidden](const DesktopRuntime& runtime) {
        return runtime.set_builtin_skill_hidden(id, hidden);
      },
      // The choice was saved even when the list could not be read again; the page reloads it
      // on the invalidation that went out before this answer.
      [](BuiltIns& builtins) {
        // The optional is dereferenced only when it holds a list. Without one, an empty list is
        // written, which looks the same in the answer as a list that really has no entries.
        return wire::builtin_skills_to_json_response(
            builtins ? *builtins : std::vector<bootstrap::BuiltInSkillView>{});
      },
      k_skills_after_work);
}

void recover_managed_state(const CommandContext& context) {
  run_facade_command<Nothing>(
      context,
      [](const DesktopRuntime& runtime) { return nothing_from(runtime.recover_managed_state()); },
      write_nothing, k_skills_after_success);
}

// The whole request travels as one decoded record, so this handler neither splits nor checks it.
// The result type and writer are those of command_skill_application below.
void set_skill_applications(const CommandContext& context,
                            catalog::SkillApplicationRequest request) {
  run_facade_command<SkillOperationResult>(
      context,
      [request = std::move(request)](const DesktopRuntime& runtime) {
        return runtime.set_skill_applications(request);
      },
      write_skill_operation, k_skills_after_work);
}

// The two ids are both plain strings, so a swap would compile. Their order, center id before agent
// id, has to agree in the parameter row, in this signature and in the runtime call.
void command_skill_application(const CommandContext& context, std::string center_id,
                               std::string agent_id, catalog::SkillApplicationCommand command) {
  run_facade_command<SkillOperationResult>(
      context,
      [center_id = std::move(center_id), agent_id = std::move(agent_id),
       command](const DesktopRuntime& runtime) {
        return runtime.command_skill_application(center_id, agent_id, command);
      },
      write_skill_operation, k_skills_after_work);
}

// No events are passed, so this command asks for no reload of the skills page.
void reveal_skill_location(const CommandContext& context, std::string center_id,
                           std::string agent_id) {
  run_facade_command<Nothing>(
      context,
      [center_id = std::move(center_id),
       agent_id = std::move(agent_id)](const DesktopRuntime& runtime) {
        return nothing_from(runtime.reveal_skill_location(center_id, agent_id));
      },
      write_nothing);
}

// The confirmation is handed to the runtime as it came. This handler does not read or compare it,
// so a refusal over it can only come back as the runtime's own result.
void remove_skill(const CommandContext& context, std::string center_id, std::string confirmation) {
  run_facade_command<catalog::SkillRemovalOutcome>(
      context,
      [center_id = std::move(center_id), confirmation = std::move(confirmation)](
          const DesktopRuntime& runtime) { return runtime.remove_skill(center_id, confirmation); },
      writer<catalog::SkillRemovalOutcome>(wire::skill_removal_result_to_json_response),
      k_skills_after_success);
}

// Answers with the same receipt type and writer as restore_skill_version, but under a different
// event rule: after_return here, after_success there. Keep the two rules apart when changing the
// shared parts.
void save_skill_local_content(const CommandContext& context, std::string center_id) {
  run_facade_command<catalog::ContentChangeReceipt>(
      context,
      [center_id = std::move(center_id)](const DesktopRuntime& runtime) {
        return runtime.save_skill_local_content(center_id);
      },
      writer<catalog::ContentChangeReceipt>(wire::skill_version_result_to_json_response),
      k_skills_after_return);
}

void restore_skill_version(const CommandContext& context, std::string center_id,
                           std::string version_id) {
  run_facade_command<catalog::ContentChangeReceipt>(
      context,
      [center_id = std::move(center_id),
       version_id = std::move(version_id)](const DesktopRuntime& runtime) {
        return runtime.restore_skill_version(center_id, version_id);
      },
      writer<catalog::ContentChangeReceipt>(wire::skill_version_result_to_json_response),
      k_skills_after_success);
}

// The runtime answers with a SourceCheckStarted, which is not the type the wire function takes, so
// the writer below builds a SourceCheckRunResult from it first.
void check_skill_source(const CommandContext& context, std::string center_id) {
  run_facade_command<bootstrap::SourceCheckStarted>(
      context,
      [center_id = std::move(center_id)](const DesktopRuntime& runtime) {
        return runtime.check_skill_source(center_id);
      },
      [](bootstrap::SourceCheckStarted& started) {
        // Fields not assigned here keep their default values. The snapshot and the operation id
        // are moved out of started, so started must not be read for them afterwards.
        catalog::SourceCheckRunResult result;
        result.snapshot = std::move(started.value);
        result.operation_id = std::move(started.operation_id);
        // The answer names one skill, the first affected one: with affected holding "a" and "b"
        // the id is "a". The empty check has to come first, because front() on an empty container
        // is undefined; with nothing affected the id is an empty string.
        result.skill_id = started.affected.empty() ? std::string() : started.affected.front();
        return wire::source_check_result_to_json_response(result);
      },
      k_skills_after_return);
}

// Like remove_skill, it passes the confirmation on unread and announces the skills invalidation
// under after_success.
void sync_skill_source(const CommandContext& context, std::string center_id,
                       std::string confirmation) {
  run_facade_command<catalog::SourceSyncResult>(
      context,
      [center_id = std::move(center_id),
       confirmation = std::move(confirmation)](const DesktopRuntime& runtime) {
        return runtime.sync_skill_source(center_id, confirmation);
      },
      writer<catalog::SourceSyncResult>(wire::source_sync_result_to_json_response),
      k_skills_after_success);
}

// Each row gives the argument names as the page sends them, in the order of the handler's
// parameters after the context. Where two neighbours are both texts, as with "id" and "agentId",
// exchanging them would still match the handler's types.
constexpr auto k_optional_agent_id = wire::params(wire::optional_text("agentId"));
constexpr auto k_id_agent_id = wire::params(wire::text("id"), wire::text("agentId"));
constexpr auto k_id_hidden = wire::params(wire::text("id"), wire::flag("hidden"));
constexpr auto k_skill_application_request = wire::params(
    wire::record<wire::skill_application_request_from_value>("request", "SkillApplicationRequest"));
constexpr auto k_command_skill_application =
    wire::params(wire::text("centerId"), wire::text("agentId"),
                 wire::enumeration<wire::skill_application_command_from_value>(
                     "command", "SkillApplicationCommand"));
// One row serves both remove_skill and sync_skill_source, so renaming an argument here changes
// what the page must send for both.
constexpr auto k_center_confirmation =
    wire::params(wire::text("centerId"), wire::text("confirmation"));
constexpr auto k_center_version = wire::params(wire::text("centerId"), wire::text("versionId"));

// Ties each command name to its argument row and its handler. The array's size is deduced, so a
// new command needs just its row here. All of these handlers work on a DesktopRuntime, which is
// why every row carries k_gate.
constexpr std::array k_library_commands{
    command<k_optional_agent_id, skills_snapshot>("skills_snapshot", k_gate),
    command<k_id_agent_id, install_builtin_skill>("install_builtin_skill", k_gate),
    command<k_id_hidden, set_builtin_skill_hidden>("set_builtin_skill_hidden", k_gate),
    command<k_skill_application_request, set_skill_applications>("set_skill_applications", k_gate),
    command<k_command_skill_application, command_skill_application>("command_skill_application",
                                                                    k_gate),
    command<k_center_confirmation, remove_skill>("remove_skill", k_gate),
    command<k_center_version, restore_skill_version>("restore_skill_version", k_gate),
    command<k_center_id, save_skill_local_content>("save_skill_local_content", k_gate),
    command<k_center_id, check_skill_source>("check_skill_source", k_gate),
    command<k_center_confirmation, sync_skill_source>("sync_skill_source", k_gate),
    command<k_no_arguments, recover_managed_state>("recover_managed_state", k_gate),
    command<k_center_agent, reveal_skill_location>("reveal_skill_location", k_gate),
};

}  // namespace

// The span points at a constexpr array at namespace scope, which lives as long as the program, so
// callers may keep it.
std::span<const CommandSpec> library_commands() { return k_library_commands; }

// The page shows an unavailable agent by its code; the message stays internal.
wire::Body skills_view_answer(bootstrap::SkillsSnapshot& snapshot) {
  // Changes the snapshot in place and must finish before the response is built from the same view.
  // An available agent keeps its message; an unavailable one with code "x" leaves with message "x"
  // as well.
  for (auto& agent : snapshot.view.agents) {
    if (!agent.availability.available) agent.availability.message = agent.availability.code;
  }
  return wire::skills_snapshot_to_json_response(snapshot.view, snapshot.builtins);
}

}  // namespace corvane::shell::commands
