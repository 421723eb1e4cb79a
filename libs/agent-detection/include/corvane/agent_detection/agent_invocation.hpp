// What the agent runner asks of an agent's extension, and the records exchanged.
//
// The runtime assembly implements `AgentInvocationProvider` over each loaded agent extension;
// the runner trusts none of its answers beyond what it checks itself. Implementations must be
// callable from several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/base/error.hpp"

namespace corvane::agent_detection {

// Carries one text job between the runner and an extension as plain data. The extension describes
// itself and what to look for in its program, may plan a safety probe and judge its output, then
// plans the real process and turns its output into a result. A plan only describes a process; the
// runner's side starts it. Failures travel as an error kind beside the result.
enum class AgentInvocationErrorKind : std::uint8_t {
  // No value means success: 0 is already a failure, so "no error" needs the optional or expected
  // around the kind.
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

struct AgentCliArgument {
  std::string flag;
  // nullopt is a bare flag and differs from an empty value, also under ==.
  std::optional<std::string> value;

  friend bool operator==(const AgentCliArgument&, const AgentCliArgument&) = default;
};

struct AgentInvocationDescriptor {
  std::string agent_id;
  std::string display_name;
  bool available = false;
  std::optional<std::string> unavailable_reason;
  std::vector<std::string> supported_output_formats;

  friend bool operator==(const AgentInvocationDescriptor&,
                         const AgentInvocationDescriptor&) = default;
};

struct AgentInvocationCompatibility {
  std::vector<std::string> probe_arguments;
  std::vector<std::string> required_probe_fragments;
  // Those found during verification come back as the `optional_fragments` of the two planning
  // calls, so a plan can depend on what the installed program offers.
  std::vector<std::string> optional_probe_fragments;
};

struct AgentProcessFile {
  std::string relative_path;
  std::string contents;
};

struct AgentProcessPlan {
  std::string program;
  std::string current_directory;
  std::vector<std::string> arguments;
  // A list of pairs keeps its order and can hold one name twice, which a map could not.
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::string> removed_environment;
  std::vector<AgentProcessFile> files;
  std::optional<std::string> stdin;
};

struct AgentInvocationResult {
  std::string request_id;
  std::string agent_id;
  std::string text;
  // Can accompany a successful result; a failed job has no result to hold it.
  std::optional<std::string> diagnostic_code;

  friend bool operator==(const AgentInvocationResult&, const AgentInvocationResult&) = default;
};

struct AgentJobRequest {
  // Jobs are joined by this id alone, so a reused id gets the earlier job's answer even if the
  // prompt differs.
  std::string request_id;
  std::string agent_id;
  std::string prompt;
  std::uint64_t timeout_ms = 0;
  std::uint64_t output_cap = 0;
};

class AgentInvocationProvider {
 public:
  virtual ~AgentInvocationProvider() = default;
  virtual AgentInvocationDescriptor invocation_descriptor() = 0;
  virtual AgentInvocationCompatibility invocation_compatibility() = 0;
  virtual std::set<std::string> reserved_arguments() = 0;
  // A returned plan has to run the detected program in the probe's folder, list no files and leave
  // PATH alone, or check_probe_plan refuses it.
  virtual std::optional<AgentProcessPlan> safety_probe(
      const std::string& executable, const std::string& workspace,
      const std::set<std::string>& optional_fragments) = 0;
  // Sees standard output only, so the verdict cannot rest on the exit code or stderr.
  virtual bool verify_safety_probe(const std::string& stdout_bytes) = 0;
  virtual std::expected<AgentProcessPlan, AgentInvocationErrorKind> invocation_plan(
      const std::string& executable, const std::string& workspace,
      const std::set<std::string>& optional_fragments, const AgentJobRequest& request,
      const std::vector<AgentCliArgument>& arguments) = 0;
  // `success` may be false, so an implementation must cope with partial or empty output.
  virtual std::expected<AgentInvocationResult, AgentInvocationErrorKind> parse_result(
      const AgentJobRequest& request, bool success, const std::string& stdout_bytes,
      const std::string& stderr_bytes) = 0;
};

}  // namespace corvane::agent_detection
