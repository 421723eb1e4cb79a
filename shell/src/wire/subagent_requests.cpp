/*
 * Reads subagent requests and description draft requests from JSON into their typed forms. The two
 * functions ending in _from_value are the entry points and give read_record_value the matching
 * record reader. The action inside a request takes one more step: read_subagent_action finds the
 * variant by its kind key, and read_action_fields then reads the fields of that variant.
 */
#include "corvane/shell/wire/subagent_requests.hpp"

#include <string>
#include <vector>

#include "corvane/shell/wire/argument_reading.hpp"

namespace corvane::shell::wire {
namespace {

// Has to follow the order of k_subagent_action_kinds, because the variant number found there is
// cast to this type: number 2 is read as install. The last name ends in an underscore since delete
// is a C++ keyword.
enum class ActionKind { create, save, install, uninstall, delete_ };

// Each case reads into a local record and moves it into out at the end. A failed read returns
// before that move, so out never holds a half-read action.
json::Status read_action_fields(json::Reader& fields, std::size_t variant,
                                subagents::SubagentAction& out) {
  switch (static_cast<ActionKind>(variant)) {
    case ActionKind::create: {
      subagents::CreateSubagent create;
      // rolePrompt may be missing and then takes its default; the other three fields have to be
      // there.
      CORVANE_TRY(json::RecordReader("variant SubagentAction::Create")
                      .required("name", create.name)
                      .required("description", create.description)
                      .defaulted("rolePrompt", create.role_prompt, std::string())
                      .required("memberNames", create.member_names)
                      .read(fields));
      out = std::move(create);
      return {};
    }
    case ActionKind::save: {
      subagents::SaveSubagent save;
      // Has the fields of create plus subagentId and revision, both required, so a save that names
      // no revision is refused.
      CORVANE_TRY(json::RecordReader("variant SubagentAction::Save")
                      .required("subagentId", save.subagent_id)
                      .required("name", save.name)
                      .required("description", save.description)
                      .defaulted("rolePrompt", save.role_prompt, std::string())
                      .required("memberNames", save.member_names)
                      .required("revision", save.revision)
                      .read(fields));
      out = std::move(save);
      return {};
    }
    case ActionKind::install: {
      subagents::InstallSubagent install;
      CORVANE_TRY(json::RecordReader("variant SubagentAction::Install")
                      .required("agentId", install.agent_id)
                      .required("subagentId", install.subagent_id)
                      .read(fields));
      out = std::move(install);
      return {};
    }
    case ActionKind::uninstall: {
      subagents::UninstallSubagent uninstall;
      CORVANE_TRY(json::RecordReader("variant SubagentAction::Uninstall")
                      .required("agentId", uninstall.agent_id)
                      .required("subagentId", uninstall.subagent_id)
                      .read(fields));
      out = std::move(uninstall);
      return {};
    }
    // Requires a revision as save does; install and uninstall read none.
    case ActionKind::delete_: {
      subagents::DeleteSubagent remove;
      CORVANE_TRY(json::RecordReader("variant SubagentAction::Delete")
                      .required("subagentId", remove.subagent_id)
                      .required("revision", remove.revision)
                      .read(fields));
      out = std::move(remove);
      return {};
    }
  }
  // Every enumerator returns inside the switch, so only a number without an enumerator gets here.
  return {};
}

}  // namespace

json::Status read_subagent_action(json::Reader& reader, subagents::SubagentAction& out) {
  CORVANE_TRY(json::read_internally_tagged(reader, "SubagentAction", "kind",
                                           k_subagent_action_kinds,
                                           [&out](json::Reader& fields, std::size_t variant) {
                                             return read_action_fields(fields, variant, out);
                                           }));
  return {};
}

// Fields are read straight into out, in contrast to the action variants, so out should be used
// only after a successful status. confirmation is the one key that may be missing.
json::Status read_subagent_request(json::Reader& reader, subagents::SubagentRequest& out) {
  return json::RecordReader("SubagentRequest")
      .required("requestId", out.request_id)
      .required("action", out.action, read_subagent_action)
      .optional("confirmation", out.confirmation)
      .read(reader);
}

// mode is matched against the texts of k_description_draft_modes, so a new mode needs an entry
// there before a request can name it.
json::Status read_description_draft_request(json::Reader& reader,
                                            subagents::DescriptionDraftRequest& out) {
  return json::RecordReader("DescriptionDraftRequest")
      .required("requestId", out.request_id)
      .required("agentId", out.agent_id)
      .required("mode", out.mode,
                enum_field<subagents::DescriptionDraftMode>(k_description_draft_modes))
      .required("name", out.name)
      .required("description", out.description)
      .defaulted("rolePrompt", out.role_prompt, std::string())
      .required("memberNames", out.member_names)
      .read(reader);
}

json::Result<subagents::SubagentRequest> subagent_request_from_value(const json::Value& value) {
  // The refusal of another JSON type names the array form's length.
  return read_record_value<subagents::SubagentRequest>(
      value, "struct SubagentRequest with 3 elements", read_subagent_request);
}

// The 7 counts all fields of the record, including rolePrompt, which may be missing; likewise the
// 3 above counts confirmation. A field added to either reader changes the number in its text.
json::Result<subagents::DescriptionDraftRequest> description_draft_request_from_value(
    const json::Value& value) {
  return read_record_value<subagents::DescriptionDraftRequest>(
      value, "struct DescriptionDraftRequest with 7 elements", read_description_draft_request);
}

}  // namespace corvane::shell::wire
