/*
 * Drafts a subagent's description by running an agent job over its name, role prompt and member
 * skills. draft_subagent_description validates the request, resolves the members in the library,
 * builds one prompt and hands it to the shared runner, then trims and checks the answer. The
 * request id doubles as the job's id, which is how cancel_subagent_description_draft reaches a
 * running draft. Without an installed runner drafting fails, the agent list is empty and
 * cancelling answers false.
 */
#include "corvane/subagents/description_drafting.hpp"

#include "corvane/base/try.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"
#include "corvane/subagents/native_plans.hpp"

namespace corvane::subagents {
namespace {

// Fields stand in the byte order of the JSON keys they are written under.
struct DraftMember {
  std::optional<std::string> description;
  std::string name;
};

bool is_blank(std::string_view text) { return base::trim_unicode_white_space(text).empty(); }

// The library skill of every member name, in request order, repeats kept.
base::MessageResult<std::vector<DraftMember>> resolve_members(
    const SubagentServices& services, const DescriptionDraftRequest& request) {
  const std::vector<CenterSnapshot> skills =
      CORVANE_TRY(normalized(services.catalog().list_skill_centers()));
  std::vector<DraftMember> members;
  members.reserve(request.member_names.size());
  for (const std::string& member_name : request.member_names) {
    // Looked up by name key, so a spelling that differs from the library's can still match; the
    // draft then carries the library's name.
    const CenterSnapshot* skill =
        find_skill_by_key(skills, content_contracts::name_key(member_name));
    if (skill == nullptr) return fail(k_member_unavailable);
    auto metadata = CORVANE_TRY(normalized(services.catalog().center_metadata(*skill)));
    members.push_back({std::move(metadata.description), skill->name});
  }
  return members;
}

// The instruction, the notice and the draft as compact JSON with its keys in byte order.
std::string draft_prompt(const DescriptionDraftRequest& request,
                         const std::vector<DraftMember>& members) {
  // Polishing sends the current description along, filling leaves it out. A fill draft reads
  // {"members":...,"name":...,"rolePrompt":...}; a polish draft has "description" in front, which
  // keeps the keys sorted.
  const bool polish = request.mode == DescriptionDraftMode::polish;
  std::string prompt(polish ? k_polish_instruction : k_fill_instruction);
  prompt.append(k_untrusted_data_notice);
  prompt.push_back('{');
  if (polish) {
    prompt.append("\"description\":");
    // Request texts go through the JSON writer, so quotes or line breaks in them stay inside their
    // string.
    json::write_string(prompt, request.description);
    prompt.push_back(',');
  }
  prompt.append("\"members\":");
  // Texts and an optional text only: the writer cannot fail.
  (void)json::write_list(prompt, members, [](std::string& out, const DraftMember& member) {
    return json::ObjectWriter(out)
        .field("description", member.description)
        .field("name", member.name)
        .finish();
  });
  prompt.append(",\"name\":");
  json::write_string(prompt, request.name);
  prompt.append(",\"rolePrompt\":");
  json::write_string(prompt, request.role_prompt);
  prompt.push_back('}');
  return prompt;
}

}  // namespace

base::MessageResult<void> validate_description_draft_request(
    const DescriptionDraftRequest& request) {
  if (!base::Uuid::parse(request.request_id)) return fail(k_invalid_application_request);
  // Sizes count bytes, not characters, and a value exactly at its limit passes.
  if (is_blank(request.name) || request.name.size() > k_draft_text_max_bytes ||
      request.description.size() > k_draft_text_max_bytes ||
      request.role_prompt.size() > k_draft_prompt_max_bytes ||
      request.member_names.size() > k_draft_member_max_count) {
    return fail(k_description_invalid_input);
  }
  // Comes after the general checks, so a polish request lacking both name and description reports
  // invalid input. A fill request may leave the description blank.
  if (request.mode == DescriptionDraftMode::polish && is_blank(request.description)) {
    return fail(k_description_required);
  }
  return {};
}

base::MessageResult<std::string> draft_subagent_description(
    const SubagentServices& services, const DescriptionDraftRequest& request,
    const std::vector<base::AgentCliArgument>& arguments, const DraftJobLimits& limits) {
  // Precedes the runner lookup, so a bad request gets the same code whether or not a runner is
  // installed.
  CORVANE_TRY(validate_description_draft_request(request));
  agent_detection::AgentRunner* runner = services.agent_runner();
  if (runner == nullptr) return fail(k_description_agent_unavailable);
  const auto members = CORVANE_TRY(resolve_members(services, request));
  std::string prompt = draft_prompt(request, members);
  // The limit that validation applied to the role prompt now covers the whole prompt. A role
  // prompt exactly at the limit passes validation but is refused here, since instruction, notice
  // and JSON add bytes.
  if (prompt.size() > k_draft_prompt_max_bytes) return fail(k_description_invalid_input);

  auto answer = runner->run_agent_job({request.request_id, request.agent_id, std::move(prompt),
                                       limits.timeout_ms, limits.output_cap},
                                      arguments);
  // The runner's error code is kept behind a fixed prefix, so callers can tell why the job failed.
  if (!answer) {
    return std::unexpected(std::string(k_description_failure_prefix) +
                           std::string(base::agent_invocation_error_code(answer.error())));
  }
  // A view into the answer's text, hence the copy on return. An answer of white space alone is
  // treated as no result.
  const std::string_view text = base::trim_unicode_white_space(answer->text);
  if (text.empty() || text.size() > k_draft_text_max_bytes) {
    return fail(k_description_invalid_result);
  }
  return std::string(text);
}

std::vector<base::AgentInvocationDescriptor> list_subagent_description_agents(
    const SubagentServices& services) {
  agent_detection::AgentRunner* runner = services.agent_runner();
  if (runner == nullptr) return {};
  return runner->list_invocation_agents();
}

bool cancel_subagent_description_draft(const SubagentServices& services,
                                       std::string_view request_id) {
  agent_detection::AgentRunner* runner = services.agent_runner();
  if (runner == nullptr) return false;
  return runner->cancel_agent_job(std::string(request_id));
}

}  // namespace corvane::subagents
