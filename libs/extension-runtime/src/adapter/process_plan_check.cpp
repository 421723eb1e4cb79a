/*
 * Decides whether a process plan may stand, by comparing it with the program and working directory
 * the caller expects and by bounding the rest of what it carries. The answer is a bare yes or no:
 * the first failed test returns false without saying which.
 */
#include "corvane/extension_runtime/adapter/process_plan_check.hpp"

#include <algorithm>

#include "corvane/extension_runtime/adapter/agent_paths.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::extension_runtime::adapter {

namespace {

// Accepts ASCII letters, digits and underscore, so "=" and NUL are refused along with the empty
// name; a leading digit passes.
bool is_variable_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Arguments and environment values reach a process as NUL-terminated strings, so an embedded NUL
// would cut one short.
bool free_of_nul(std::string_view text) { return text.find('\0') == std::string_view::npos; }

}  // namespace

bool check_process_plan(const base::AgentProcessPlan& plan, const std::filesystem::path& program,
                        const std::filesystem::path& working_directory) {
  if (!platform::paths_equal(plan.program, program) ||
      !platform::paths_equal(plan.current_directory, working_directory))
    return false;
  if (!program.is_absolute() || !working_directory.is_absolute()) return false;
  // Counts are tested first, so the loops below run over bounded lists. Removed variables have the
  // same limit as set ones, each list counted on its own.
  if (plan.arguments.size() > k_max_plan_arguments ||
      plan.environment.size() > k_max_plan_environment ||
      plan.removed_environment.size() > k_max_plan_environment ||
      plan.files.size() > k_max_plan_files ||
      (plan.stdin_bytes && plan.stdin_bytes->size() > k_max_plan_stdin_bytes))
    return false;
  for (const auto& argument : plan.arguments)
    if (argument.size() > k_max_plan_argument_bytes || !free_of_nul(argument)) return false;
  for (const auto& [name, value] : plan.environment)
    if (!is_variable_name(name) || value.size() > k_max_plan_environment_value_bytes ||
        !free_of_nul(value))
      return false;
  for (const auto& name : plan.removed_environment)
    if (!is_variable_name(name)) return false;
  for (const auto& file : plan.files)
    if (file.contents.size() > k_max_plan_file_bytes ||
        !is_plain_relative_components(file.relative_path.native()))
      return false;
  return true;
}

}  // namespace corvane::extension_runtime::adapter
