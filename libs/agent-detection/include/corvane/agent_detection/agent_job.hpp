// Verifying an agent's program before use, the rules for the user's extra CLI arguments, and
// running the process an extension planned for one text job.
//
// Safe on any thread; the probe cache has its own lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane/agent_detection/agent_probe.hpp"
#include "corvane/base/agent_invocation.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/platform/process/process_command.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/platform/process/run_owned_process.hpp"

namespace corvane::agent_detection {

inline constexpr std::chrono::seconds k_verification_timeout{4};
inline constexpr std::size_t k_verification_output_limit = 0x20000;

// Successful verifications, keyed by everything that identifies the program.
class ProbeCache {
 public:
  std::optional<std::set<std::string>> find(const std::string& key) const;
  void store(const std::string& key, std::set<std::string> fragments);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::set<std::string>> entries_;
};

// The cache key: agent id, canonical program, size, modification time and PATH.
std::string probe_key(std::string_view agent_id, const DetectedAgentProgram& program);

// A fresh private folder in the temporary folder, removed with everything in it on destruction.
class JobFolder {
 public:
  static std::optional<JobFolder> create();
  JobFolder(JobFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  JobFolder(const JobFolder&) = delete;
  JobFolder& operator=(const JobFolder&) = delete;
  JobFolder& operator=(JobFolder&&) = delete;
  ~JobFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit JobFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Gives the optional fragments found, or "agent_probe_failed", "agent_invocation_unsupported"
// or "agent_safety_unverified".
base::MessageResult<std::set<std::string>> verify_agent_invocation(
    const platform::ProcessOwner& owner, ProbeCache& cache,
    const base::AgentInvocationProvider& provider, const DetectedAgentProgram& program);

// A safety probe may only run the detected program in the probe's folder, write no files and
// leave PATH alone. Gives "agent_probe_failed" otherwise.
std::optional<std::string> check_probe_plan(const base::AgentProcessPlan& plan,
                                            const std::string& program,
                                            const std::string& working_directory);

std::optional<base::AgentInvocationErrorKind> has_invalid_cli_argument(
    const std::vector<base::AgentCliArgument>& arguments, const std::set<std::string>& reserved);

std::expected<platform::ProcessOutput, base::AgentInvocationErrorKind> build_agent_job_command(
    const platform::ProcessOwner& owner, std::chrono::milliseconds timeout, std::size_t output_cap,
    const base::AgentProcessPlan& plan, const std::string& path_env,
    const platform::CancelFlag& cancel);

}  // namespace corvane::agent_detection
