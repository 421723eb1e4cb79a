/*
 * Tries to read each argument that a command declares and keeps only whether it worked. The loop
 * walks the argument specs in order and picks a CommandArgs reader by argument type, while record
 * arguments go on to a second choice by type name. The decoded values are dropped, so a caller
 * that needs them has to read them again. The first error ends the walk; success means that each
 * declared argument went through its reader.
 */
#include "corvane/shell/wire/command_arguments.hpp"

#include "corvane/shell/wire/decision_requests.hpp"
#include "corvane/shell/wire/extension_requests.hpp"
#include "corvane/shell/wire/settings_requests.hpp"
#include "corvane/shell/wire/skill_requests.hpp"
#include "corvane/shell/wire/source_inputs.hpp"
#include "corvane/shell/wire/subagent_requests.hpp"

namespace corvane::shell::wire {
namespace {

// The permission lists of the extension commands.
constexpr std::string_view k_granted_key = "granted";

// Drops the value and keeps the outcome, so that reads of different types can share one variable
// in the loop below. The error text is copied because the result is only borrowed.
template <typename T>
std::expected<void, std::string> checked(const ArgResult<T>& read) {
  if (!read) return std::unexpected(read.error());
  return {};
}

// Compares type names as plain text, so the name in a command spec must match the spelling here
// exactly, including case. For InstallPreview the first six comparisons fail and the seventh
// decodes the argument with install_preview_from_value.
std::expected<void, std::string> read_record(const ArgSpec& arg, const CommandArgs& args) {
  const std::string_view type = arg.type_name;
  if (type == "SkillApplicationRequest") {
    return checked(args.decoded<catalog::SkillApplicationRequest>(
        arg.key, skill_application_request_from_value));
  }
  if (type == "AgentConflictRequest") {
    return checked(
        args.decoded<catalog::AgentConflictRequest>(arg.key, agent_conflict_request_from_value));
  }
  if (type == "RestoreAgentOriginalRequest") {
    return checked(args.decoded<catalog::RestoreAgentOriginalRequest>(
        arg.key, restore_agent_original_request_from_value));
  }
  if (type == "ExportAgentOriginalRequest") {
    return checked(args.decoded<catalog::ExportAgentOriginalRequest>(
        arg.key, export_agent_original_request_from_value));
  }
  if (type == "SubagentRequest") {
    return checked(args.decoded<subagents::SubagentRequest>(arg.key, subagent_request_from_value));
  }
  if (type == "DescriptionDraftRequest") {
    return checked(args.decoded<subagents::DescriptionDraftRequest>(
        arg.key, description_draft_request_from_value));
  }
  if (type == "InstallPreview") {
    return checked(
        args.decoded<extension_runtime::InstallPreview>(arg.key, install_preview_from_value));
  }
  // Takes each type name without a branch above, a misspelled one included, and leaves it to
  // args.record to deal with the name.
  return checked(args.record(arg.key, type));
}

}  // namespace

std::expected<void, std::string> read_command_arguments(const CommandSpec& spec,
                                                        const CommandArgs& args) {
  for (const ArgSpec& arg : spec.args) {
    // Starts out as success, so an argument type without a case would pass unread. The switch has
    // no default label, which lets a compiler warn when a new ArgType is not handled; a new type
    // needs its case here.
    std::expected<void, std::string> read;
    switch (arg.type) {
      case ArgType::flag:
        read = checked(args.flag(arg.key));
        break;
      case ArgType::whole_number:
        read = checked(args.whole_number(arg.key));
        break;
      case ArgType::optional_whole_number:
        read = checked(args.optional_whole_number(arg.key));
        break;
      case ArgType::text:
        read = checked(args.text(arg.key));
        break;
      case ArgType::optional_text:
        read = checked(args.optional_text(arg.key));
        break;
      case ArgType::text_list:
        // The key decides here, not the type: a text list called granted holds permission names
        // and is decoded as a permission set, so an unknown name fails. This applies to any
        // command with a text list under that key.
        if (arg.key == k_granted_key) {
          read = checked(args.decoded<extension_runtime::PermissionSet>(
              arg.key, granted_permissions_from_value));
        } else {
          read = checked(args.text_list(arg.key));
        }
        break;
      case ArgType::optional_text_list:
        read = checked(args.optional_text_list(arg.key));
        break;
      case ArgType::path:
        read = checked(args.path(arg.key));
        break;
      case ArgType::record:
        read = read_record(arg, args);
        break;
      case ArgType::enumeration:
        // The allowed names are looked up by the type name in the spec, so that name must be one
        // enumeration_variants knows.
        read = checked(args.enumeration(arg.key, enumeration_variants(arg.type_name)));
        break;
      case ArgType::settings_change:
        read = checked(args.decoded<settings::SettingsChange>(arg.key, settings_change_from_value));
        break;
      case ArgType::source_input:
        read =
            checked(args.decoded<source_providers::SourceInput>(arg.key, source_input_from_value));
        break;
      case ArgType::source_input_list:
        read = checked(args.decoded<std::vector<source_providers::SourceInput>>(
            arg.key, source_inputs_from_value));
        break;
      case ArgType::mapping_object:
        // Asks for an object only; its entries are not decoded into source mappings at this point.
        read = checked(args.object(arg.key));
        break;
      case ArgType::decision_change_list:
        read = checked(args.decoded<std::vector<discovery::DecisionChange>>(
            arg.key, decision_changes_from_value));
        break;
      case ArgType::conflict_resolution_list:
        // Asks for an array only. Unlike the decision changes above, the elements are not turned
        // into their own type here.
        read = checked(args.array(arg.key));
        break;
    }
    // Stops at the first failure, so with two bad arguments the one that comes earlier in
    // spec.args is reported.
    if (!read) return read;
  }
  return {};
}

}  // namespace corvane::shell::wire
