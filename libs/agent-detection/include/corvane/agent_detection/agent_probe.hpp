// Whether one agent's command-line program is present and works.
//
// Each candidate file (in the search order of program_search.hpp) that exists is run with
// "--version" and, failing that, "--help"; the first that exits 0 and is still the same file
// afterwards is the agent's program. One agent's probe is bounded by 8 s.
//
// Runs on the calling thread; several probes may run at once, each under its own owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "corvane/agent_detection/environment_view.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::agent_detection {

inline constexpr std::chrono::seconds k_probe_budget{8};
inline constexpr std::chrono::seconds k_probe_run_timeout{4};
inline constexpr std::size_t k_probe_run_output_limit = 65536;

struct DetectedAgentProgram {
  // The candidate path as built, not resolved.
  std::string program;
  // The program with every link resolved.
  std::string canonical_program;
  // The trimmed "--version" output; empty when "--help" confirmed the program.
  std::string version;
  // The PATH the probe runs used and the program's later runs get.
  std::string path_env;
  std::uint64_t size = 0;
  // Last modification, nanoseconds since the Unix epoch.
  std::optional<std::int64_t> modified;

  friend bool operator==(const DetectedAgentProgram&, const DetectedAgentProgram&) = default;
};

struct AgentProgramStatus {
  enum class Kind { found, not_found, probe_failed };
  Kind kind = Kind::probe_failed;
  std::optional<DetectedAgentProgram> program;  // present exactly when found

  static AgentProgramStatus found(DetectedAgentProgram program) {
    return {Kind::found, std::move(program)};
  }
  static AgentProgramStatus not_found() { return {Kind::not_found, std::nullopt}; }
  static AgentProgramStatus probe_failed() { return {Kind::probe_failed, std::nullopt}; }

  friend bool operator==(const AgentProgramStatus&, const AgentProgramStatus&) = default;
};

// Only ASCII letters, digits and "-" make a name that may be looked up.
bool is_usable_cli_candidate(std::string_view name);

// How a candidate file looks on disk.
struct InspectedFile {
  enum class Kind { present, absent, uncertain };
  Kind kind = Kind::absent;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
};
InspectedFile inspect_candidate(const std::string& path);
// The program's path with every link resolved, or nullopt.
std::optional<std::string> canonical_program_path(const std::string& path);

// `host` is any owner of the process host; the probe registers and releases its own owner.
AgentProgramStatus probe_agent_executable(const platform::ProcessOwner& host,
                                          const std::vector<std::string>& cli_candidates,
                                          const std::vector<std::string>& search_directories,
                                          const EnvironmentView& environment);

}  // namespace corvane::agent_detection
