// Where agents' command-line programs are looked for, and the PATH they are run with.
//
// The folders, in order: the absolute entries of PATH, ~/.local/bin, ~/.npm-global/bin, the npm
// prefix's bin, ~/.bun/bin, the newest nvm Node versions' bin folders (at most 32), $PNPM_HOME,
// then the system folders (/usr/local/bin, /usr/bin). A candidate is a regular file with
// execute permission. Nothing is cached; every call reads the environment and the disk afresh.
//
// Pure functions; safe on any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/agent_detection/environment_view.hpp"

namespace corvane::agent_detection {

inline constexpr std::size_t k_max_nvm_versions = 32;

// Equal when the "/"-separated components match exactly; repeated separators, a trailing
// separator and "." components do not count.
bool search_paths_equal(std::string_view a, std::string_view b);
// A PATH value split at ":", keeping only absolute entries.
std::vector<std::string> split_search_path(std::string_view value);

std::vector<std::string> agent_search_directories(const std::filesystem::path& home,
                                                  const EnvironmentView& environment);
// The file that a CLI candidate name stands for in one folder.
std::vector<std::string> candidate_program_paths(std::string_view directory, std::string_view name);
// The program's own folder first, then the search folders, then whatever the current PATH adds;
// joined with ":". An entry that itself holds ":" cannot be written and is left out.
std::string agent_program_path_env(std::string_view program,
                                   const std::vector<std::string>& directories,
                                   const EnvironmentView& environment);

// The sort key of an nvm version folder name such as "v20.11.1".
std::vector<std::uint64_t> nvm_version_key(std::string_view name);

}  // namespace corvane::agent_detection
