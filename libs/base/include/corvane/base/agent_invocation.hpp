// What an agent's text job is made of, shared by the agent runner, which queues and runs the
// jobs, and the agent extensions, which plan each job's process and read its output: the job
// request, the process plan, the result, the invocation failure kinds, and the interface through
// which the runner asks an agent's extension. The extension runtime reads the records from the
// extensions' answers; nothing here reads or writes JSON.
//
// Implementations of `AgentInvocationProvider` must be callable from several threads at once;
// the runner trusts none of their answers beyond what it checks itself.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::base {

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

// "agent_unavailable", "invalid_arguments", ...; a value outside the eight is "agent_failed".
constexpr std::string_view agent_invocation_error_code(AgentInvocationErrorKind kind) {
  switch (kind) {
    case AgentInvocationErrorKind::agent_unavailable:
      return "agent_unavailable";
    case AgentInvocationErrorKind::invalid_arguments:
      return "invalid_arguments";
    case AgentInvocationErrorKind::start_failed:
      return "start_failed";
    case AgentInvocationErrorKind::timed_out:
      return "timed_out";
    case AgentInvocationErrorKind::cancelled:
      return "cancelled";
    case AgentInvocationErrorKind::output_too_large:
      return "output_too_large";
    case AgentInvocationErrorKind::invalid_output:
      return "invalid_output";
    case AgentInvocationErrorKind::agent_failed:
      return "agent_failed";
  }
  return "agent_failed";
}

enum class AgentOutputFormat : std::uint8_t { text = 0, json = 1 };

// "text" or "json".
constexpr std::string_view agent_output_format_text(AgentOutputFormat format) {
  return format == AgentOutputFormat::json ? "json" : "text";
}

struct AgentInvocationDescriptor {
  std::string agent_id;
  std::string display_name;
  bool available = false;
  std::optional<std::string> unavailable_reason;
  std::vector<AgentOutputFormat> supported_output_formats;

  friend bool operator==(const AgentInvocationDescriptor&,
                         const AgentInvocationDescriptor&) = default;
};

struct AgentInvocationCompatibility {
  std::vector<std::string> probe_arguments;
  std::vector<std::string> required_probe_fragments;
  std::vector<std::string> optional_probe_fragments;

  friend bool operator==(const AgentInvocationCompatibility&,
                         const AgentInvocationCompatibility&) = default;
};

// One extra command-line argument the user configured for an agent.
struct AgentCliArgument {
  std::string flag;
  std::optional<std::string> value;

  friend bool operator==(const AgentCliArgument&, const AgentCliArgument&) = default;
};

// A file the job's process finds in its working folder.
struct AgentProcessFile {
  std::filesystem::path relative_path;
  std::vector<std::uint8_t> contents;

  friend bool operator==(const AgentProcessFile&, const AgentProcessFile&) = default;
};

// One run of the agent's program.
struct AgentProcessPlan {
  std::filesystem::path program;
  std::filesystem::path current_directory;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::string> removed_environment;
  std::optional<std::vector<std::uint8_t>> stdin_bytes;
  std::vector<AgentProcessFile> files;

  friend bool operator==(const AgentProcessPlan&, const AgentProcessPlan&) = default;
};

struct AgentInvocationResult {
  std::string request_id;
  std::string agent_id;
  std::string text;
  std::optional<std::string> diagnostic_code;

  friend bool operator==(const AgentInvocationResult&, const AgentInvocationResult&) = default;
};

// What a caller asks of the runner. The extension's operations read the request id, the agent
// id and the prompt; the time-out and the output cap bound the job's process.
struct AgentJobRequest {
  std::string request_id;
  std::string agent_id;
  std::string prompt;
  std::uint64_t timeout_ms = 0;
  std::uint64_t output_cap = 0;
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

}  // namespace corvane::base
