// The agent runner's invocation interface answered by a loaded agent extension: the runner's
// records turned into the adapter's and back (paths as texts, byte lists as strings), and the
// one set of invocation failure kinds, which both sides name alike, converted by name.
//
// Thread-safety: as the extension it wraps, callable from several threads at once.
#pragma once

#include <memory>

#include "corvane/agent_detection/agent_invocation.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"

namespace corvane::bootstrap {

agent_detection::AgentInvocationErrorKind to_runner_error_kind(
    extension_runtime::adapter::AgentInvocationErrorKind kind);

class ExtensionInvocationBridge final : public agent_detection::AgentInvocationProvider {
 public:
  explicit ExtensionInvocationBridge(
      std::shared_ptr<const extension_runtime::adapter::ExtensionAgent> agent)
      : agent_(std::move(agent)) {}

  agent_detection::AgentInvocationDescriptor invocation_descriptor() override;
  agent_detection::AgentInvocationCompatibility invocation_compatibility() override;
  std::set<std::string> reserved_arguments() override;
  std::optional<agent_detection::AgentProcessPlan> safety_probe(
      const std::string& executable, const std::string& workspace,
      const std::set<std::string>& optional_fragments) override;
  bool verify_safety_probe(const std::string& stdout_bytes) override;
  std::expected<agent_detection::AgentProcessPlan, agent_detection::AgentInvocationErrorKind>
  invocation_plan(const std::string& executable, const std::string& workspace,
                  const std::set<std::string>& optional_fragments,
                  const agent_detection::AgentJobRequest& request,
                  const std::vector<agent_detection::AgentCliArgument>& arguments) override;
  std::expected<agent_detection::AgentInvocationResult, agent_detection::AgentInvocationErrorKind>
  parse_result(const agent_detection::AgentJobRequest& request, bool success,
               const std::string& stdout_bytes, const std::string& stderr_bytes) override;

 private:
  std::shared_ptr<const extension_runtime::adapter::ExtensionAgent> agent_;
};

}  // namespace corvane::bootstrap
