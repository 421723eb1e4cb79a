/*
 * Puts an extension's agent behind the agent_detection types. The methods forward to the call of
 * the same name on agent_ and convert arguments and answers where the two sides' types differ.
 * Plans go through convert, requests through job_of, and failures through to_runner_error_kind.
 */
#include "corvane/bootstrap/runtime/agent_invocation_bridge.hpp"

namespace corvane::bootstrap {
namespace {

namespace detection = agent_detection;
namespace adapter = extension_runtime::adapter;

adapter::AgentJobRequest job_of(const detection::AgentJobRequest& request) {
  return {request.request_id, request.agent_id, request.prompt};
}

// Copies the bytes one for one with no check of their encoding, so zero bytes are kept and an
// empty input gives an empty string.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Copies field by field, turning paths into strings. A field added to the plan must be added here
// as well, or it is dropped without a compile error.
detection::AgentProcessPlan convert(const extension_runtime::AgentProcessPlan& plan) {
  detection::AgentProcessPlan out;
  out.program = plan.program.string();
  out.current_directory = plan.current_directory.string();
  out.arguments = plan.arguments;
  out.environment = plan.environment;
  out.removed_environment = plan.removed_environment;
  for (const auto& file : plan.files) {
    out.files.push_back({file.relative_path.string(), text_of(file.contents)});
  }
  // Without input in the plan nothing is assigned; input that is present but has no bytes is still
  // assigned, as an empty string.
  if (plan.stdin_bytes) out.stdin = text_of(*plan.stdin_bytes);
  return out;
}

}  // namespace

detection::AgentInvocationErrorKind to_runner_error_kind(adapter::AgentInvocationErrorKind kind) {
  using From = adapter::AgentInvocationErrorKind;
  using To = detection::AgentInvocationErrorKind;
  // There is no default case, so a compiler that warns about incomplete switches can point out a
  // new kind.
  switch (kind) {
    case From::agent_unavailable:
      return To::agent_unavailable;
    case From::invalid_arguments:
      return To::invalid_arguments;
    case From::start_failed:
      return To::start_failed;
    case From::timed_out:
      return To::timed_out;
    case From::cancelled:
      return To::cancelled;
    case From::output_too_large:
      return To::output_too_large;
    case From::invalid_output:
      return To::invalid_output;
    case From::agent_failed:
      return To::agent_failed;
  }
  // Reached by a value that none of the cases names; it counts as a plain agent failure.
  return To::agent_failed;
}

detection::AgentInvocationDescriptor ExtensionInvocationBridge::invocation_descriptor() {
  auto answer = agent_->invocation_descriptor();
  detection::AgentInvocationDescriptor out{
      answer.agent_id, answer.display_name, answer.available, answer.unavailable_reason, {}};
  for (auto format : answer.supported_output_formats) {
    // Only json is told apart; whatever other format the extension reports is passed on as "text".
    out.supported_output_formats.emplace_back(
        format == extension_runtime::AgentOutputFormat::json ? "json" : "text");
  }
  return out;
}

detection::AgentInvocationCompatibility ExtensionInvocationBridge::invocation_compatibility() {
  auto answer = agent_->invocation_compatibility();
  return {answer.probe_arguments, answer.required_probe_fragments, answer.optional_probe_fragments};
}

std::set<std::string> ExtensionInvocationBridge::reserved_arguments() {
  return agent_->reserved_arguments();
}

std::optional<detection::AgentProcessPlan> ExtensionInvocationBridge::safety_probe(
    const std::string& executable, const std::string& workspace,
    const std::set<std::string>& optional_fragments) {
  auto plan = agent_->safety_probe(executable, workspace, optional_fragments);
  // No probe from the agent is passed on as no probe, not as an error.
  if (!plan) return std::nullopt;
  return convert(*plan);
}

bool ExtensionInvocationBridge::verify_safety_probe(const std::string& stdout_bytes) {
  return agent_->verify_safety_probe(stdout_bytes);
}

std::expected<detection::AgentProcessPlan, detection::AgentInvocationErrorKind>
ExtensionInvocationBridge::invocation_plan(
    const std::string& executable, const std::string& workspace,
    const std::set<std::string>& optional_fragments, const detection::AgentJobRequest& request,
    const std::vector<detection::AgentCliArgument>& arguments) {
  std::vector<extension_runtime::AgentCliArgument> converted;
  converted.reserve(arguments.size());
  // Flags and values keep their order and pairing on the way to the agent.
  for (const auto& argument : arguments) converted.push_back({argument.flag, argument.value});
  auto plan = agent_->invocation_plan(executable, workspace, optional_fragments, job_of(request),
                                      converted);
  // The agent's refusal reaches the runner as an error kind, not as an empty plan; timed_out, for
  // example, stays timed_out.
  if (!plan) return std::unexpected(to_runner_error_kind(plan.error()));
  return convert(*plan);
}

std::expected<detection::AgentInvocationResult, detection::AgentInvocationErrorKind>
ExtensionInvocationBridge::parse_result(const detection::AgentJobRequest& request, bool success,
                                        const std::string& stdout_bytes,
                                        const std::string& stderr_bytes) {
  auto result = agent_->parse_result(job_of(request), success, stdout_bytes, stderr_bytes);
  if (!result) return std::unexpected(to_runner_error_kind(result.error()));
  // The ids in the result are those the agent answered with, not copies from the request.
  return detection::AgentInvocationResult{result->request_id, result->agent_id, result->text,
                                          result->diagnostic_code};
}

}  // namespace corvane::bootstrap
