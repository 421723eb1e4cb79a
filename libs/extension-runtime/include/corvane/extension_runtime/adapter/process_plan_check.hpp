// The check every process plan of an agent extension passes before anything is run from it:
// exactly the program and working folder the host chose, and every part within fixed limits.
#pragma once

#include <filesystem>

#include "corvane/extension_runtime/contracts/agent_process_plan.hpp"

namespace corvane::extension_runtime::adapter {

inline constexpr std::size_t k_max_plan_arguments = 128;
inline constexpr std::size_t k_max_plan_argument_bytes = 8192;
inline constexpr std::size_t k_max_plan_environment = 64;
inline constexpr std::size_t k_max_plan_environment_value_bytes = 16384;
inline constexpr std::size_t k_max_plan_files = 16;
inline constexpr std::size_t k_max_plan_file_bytes = 1'048'576;
inline constexpr std::size_t k_max_plan_stdin_bytes = 1'048'576;

bool check_process_plan(const base::AgentProcessPlan& plan, const std::filesystem::path& program,
                        const std::filesystem::path& working_directory);

}  // namespace corvane::extension_runtime::adapter
