// The three interfaces through which the rest of the system asks an agent extension about its
// agent: where it keeps skills and subagents (content), which projects its history names
// (history), and how its program is invoked (invocation). `ExtensionAgent` implements all three.
//
// Implementations must be callable from several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/extension_runtime/adapter/agent_errors.hpp"
#include "corvane/extension_runtime/contracts/agent_history.hpp"
#include "corvane/extension_runtime/contracts/agent_invocation.hpp"
#include "corvane/extension_runtime/contracts/agent_process_plan.hpp"
#include "corvane/extension_runtime/contracts/native_subagent.hpp"
#include "corvane/persistence/records/agent_entry_plan.hpp"

namespace corvane::extension_runtime::adapter {

struct AgentAvailability {
  bool available = true;
  std::string code;     // when unavailable
  std::string message;  // when unavailable

  friend bool operator==(const AgentAvailability&, const AgentAvailability&) = default;
};

struct AgentDescriptor {
  std::string id;
  std::string display_name;
  std::string display_name_key;  // "agents.<id>"
  std::uint16_t order = 0;
  AgentAvailability availability;
  std::filesystem::path user_skills_path;
  bool can_create_root = true;
  std::optional<std::string> icon;

  friend bool operator==(const AgentDescriptor&, const AgentDescriptor&) = default;
};

enum class AgentInvocationErrorKind : std::uint8_t {
  agent_unavailable = 0,
  invalid_arguments = 1,
  start_failed = 2,
  timed_out = 3,
  cancelled = 4,
  output_too_large = 5,
  invalid_output = 6,
  agent_failed = 7,
};

// "agent_unavailable", "invalid_arguments", ...
std::string_view agent_invocation_error_code(AgentInvocationErrorKind kind);

// What the invocation operations read of a text job.
struct AgentJobRequest {
  std::string request_id;
  std::string agent_id;
  std::string prompt;
};

class AgentContentProvider {
 public:
  virtual ~AgentContentProvider() = default;
  virtual AgentDescriptor skills_root(const std::filesystem::path& home) const = 0;
  virtual std::vector<std::string> cli_candidates() const = 0;
  virtual SubagentCapability subagent_capability() const = 0;
  virtual std::expected<NativeSubagentPlan, CodedError> subagent_plan(
      const std::filesystem::path& home, const NativeSubagentDefinition& definition) const = 0;
  virtual std::expected<persistence::AgentEntryPlan, CodedError> skill_target(
      const std::filesystem::path& home, std::string_view skill_name,
      const std::filesystem::path& artifact_path) const = 0;
};

class AgentHistoryProvider {
 public:
  virtual ~AgentHistoryProvider() = default;
  virtual HistoryCapability history_capability() const = 0;
  virtual HistoryIndexResult locate_history(const std::filesystem::path& home,
                                            const std::atomic<bool>& cancelled) const = 0;
};

class AgentInvocationProvider {
 public:
  virtual ~AgentInvocationProvider() = default;
  virtual AgentInvocationDescriptor invocation_descriptor() const = 0;
  virtual AgentInvocationCompatibility invocation_compatibility() const = 0;
  virtual std::set<std::string> reserved_arguments() const = 0;
  virtual std::optional<AgentProcessPlan> safety_probe(
      const std::filesystem::path& executable, const std::filesystem::path& workspace,
      const std::set<std::string>& optional_fragments) const = 0;
  virtual bool verify_safety_probe(std::string_view stdout_bytes) const = 0;
  virtual std::expected<AgentProcessPlan, AgentInvocationErrorKind> invocation_plan(
      const std::filesystem::path& executable, const std::filesystem::path& workspace,
      const std::set<std::string>& optional_fragments, const AgentJobRequest& request,
      const std::vector<AgentCliArgument>& arguments) const = 0;
  virtual std::expected<AgentInvocationResult, AgentInvocationErrorKind> parse_result(
      const AgentJobRequest& request, bool success, std::string_view stdout_bytes,
      std::string_view stderr_bytes) const = 0;
};

}  // namespace corvane::extension_runtime::adapter
