// The agent runner's invocation interface answered by a loaded agent extension, as the runtime
// assembly joins the two: the runner's records turned into the adapter's and back, paths as
// texts, byte lists as strings, and the failure kinds, which both number alike.
#pragma once

#include <memory>
#include <string>

#include "corvane/agent_detection/agent_invocation.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"

namespace corvane::subagents::testing {

namespace detection = corvane::agent_detection;
namespace ext = corvane::extension_runtime;

// Holds no state but the shared agent. Each call is passed straight on and its answer copied into
// the runner's own records, so nothing returned refers back to the adapter's data.
class ExtensionInvocationBridge final : public detection::AgentInvocationProvider {
 public:
  // The agent must not be null, since the methods use it without a test.
  explicit ExtensionInvocationBridge(std::shared_ptr<const ext::adapter::ExtensionAgent> agent)
      : agent_(std::move(agent)) {}

  detection::AgentInvocationDescriptor invocation_descriptor() override {
    auto answer = agent_->invocation_descriptor();
    detection::AgentInvocationDescriptor out{
        answer.agent_id, answer.display_name, answer.available, answer.unavailable_reason, {}};
    // The runner knows formats by text, so the enum is spelled out here; any format other than
    // json is passed on as text.
    for (auto format : answer.supported_output_formats) {
      out.supported_output_formats.push_back(format == ext::AgentOutputFormat::json ? "json"
                                                                                    : "text");
    }
    return out;
  }
  detection::AgentInvocationCompatibility invocation_compatibility() override {
    auto answer = agent_->invocation_compatibility();
    // The values are matched by position. Swapping the last two would make optional fragments
    // required and the required ones optional.
    return {answer.probe_arguments, answer.required_probe_fragments,
            answer.optional_probe_fragments};
  }
  std::set<std::string> reserved_arguments() override { return agent_->reserved_arguments(); }
  std::optional<detection::AgentProcessPlan> safety_probe(
      const std::string& executable, const std::string& workspace,
      const std::set<std::string>& optional_fragments) override {
    auto plan = agent_->safety_probe(executable, workspace, optional_fragments);
    // An extension without a safety probe is an ordinary answer, so the empty value is passed on
    // and not turned into an error.
    if (!plan) return std::nullopt;
    return convert(*plan);
  }
  bool verify_safety_probe(const std::string& stdout_bytes) override {
    return agent_->verify_safety_probe(stdout_bytes);
  }
  std::expected<detection::AgentProcessPlan, detection::AgentInvocationErrorKind> invocation_plan(
      const std::string& executable, const std::string& workspace,
      const std::set<std::string>& optional_fragments, const detection::AgentJobRequest& request,
      const std::vector<detection::AgentCliArgument>& arguments) override {
    // The two sides have separate argument types, so the list is rebuilt pair by pair in the same
    // order.
    std::vector<ext::AgentCliArgument> converted;
    for (const auto& argument : arguments) converted.push_back({argument.flag, argument.value});
    auto plan = agent_->invocation_plan(executable, workspace, optional_fragments, job_of(request),
                                        converted);
    if (!plan) return std::unexpected(kind_of(plan.error()));
    return convert(*plan);
  }
  std::expected<detection::AgentInvocationResult, detection::AgentInvocationErrorKind> parse_result(
      const detection::AgentJobRequest& request, bool success, const std::string& stdout_bytes,
      const std::string& stderr_bytes) override {
    auto result = agent_->parse_result(job_of(request), success, stdout_bytes, stderr_bytes);
    if (!result) return std::unexpected(kind_of(result.error()));
    return detection::AgentInvocationResult{result->request_id, result->agent_id, result->text,
                                            result->diagnostic_code};
  }

 private:
  // Just these three fields reach the extension; a field added to the runner's request has to be
  // added here too if the extension needs it.
  static ext::adapter::AgentJobRequest job_of(const detection::AgentJobRequest& request) {
    return {request.request_id, request.agent_id, request.prompt};
  }
  static detection::AgentInvocationErrorKind kind_of(ext::adapter::AgentInvocationErrorKind kind) {
    // The cast keeps the number, so both enums must list the same kinds in the same order. A kind
    // added or moved in one of them alone would come out as a different failure without a compile
    // error.
    return static_cast<detection::AgentInvocationErrorKind>(kind);
  }
  // The length comes from the range, so zero bytes inside the data are kept.
  static std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }
  // Shared by safety_probe and invocation_plan, so both kinds of plan are turned over by the same
  // rules.
  static detection::AgentProcessPlan convert(const ext::AgentProcessPlan& plan) {
    detection::AgentProcessPlan out;
    out.program = plan.program.string();
    out.current_directory = plan.current_directory.string();
    out.arguments = plan.arguments;
    out.environment = plan.environment;
    out.removed_environment = plan.removed_environment;
    for (const auto& file : plan.files) {
      out.files.push_back({file.relative_path.string(), text_of(file.contents)});
    }
    // Without input bytes the field keeps its default.
    if (plan.stdin_bytes) out.stdin = text_of(*plan.stdin_bytes);
    return out;
  }

  // Shared ownership keeps the agent alive for as long as the bridge exists.
  std::shared_ptr<const ext::adapter::ExtensionAgent> agent_;
};

}  // namespace corvane::subagents::testing
