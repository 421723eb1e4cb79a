// Turns the folders named by history indexes into the project roots to scan: each folder is
// raised to its outermost enclosing Git working tree below the home folder, folders that end at
// one root merge (their locators join), and a root inside or around another of the same kind is
// folded into the outer one. Folders whose Git marker cannot be inspected are problems and are
// left out; nothing fails the whole normalization.
//
// Reads file metadata only; any thread.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "corvane/content_contracts/source_provider_error.hpp"
#include "corvane/source_providers/history/history_project.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_project_normalization_failed_code =
    "project_normalization_failed";
inline constexpr std::string_view k_git_marker_not_inspectable =
    "Git marker cannot be inspected at ";
inline constexpr std::string_view k_git_marker_is_link = "Git marker is a symbolic link: ";
inline constexpr std::string_view k_git_marker = ".git";

struct NormalizedHistoryProjects {
  std::vector<HistoryProject> projects;  // ordered by root, component by component
  std::vector<content_contracts::SourceProviderError> problems;  // in input order
};

NormalizedHistoryProjects normalize_history_projects(const std::vector<HistoryProject>& projects,
                                                     const std::filesystem::path& home);

// Component-wise order of paths, as every list of project roots is ordered.
bool path_components_less(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace corvane::source_providers
