/*
 * Folds the folders named by agent histories into a list of project roots in which no root lies
 * inside another. Each folder is first lifted to the outermost Git root below home, and folders
 * with the same root share a group and its locators. The groups are then sorted so that Git roots
 * and outer folders come first, and a single pass keeps, merges or drops each one against those
 * already kept. A folder whose Git markers cannot be judged becomes a problem, and the rest go on.
 */
#include "corvane/source_providers/history/project_root_normalization.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/path_compare.hpp"
#include "corvane/source_providers/scan/local_path.hpp"
#include "corvane/source_providers/source_provider_id.hpp"

namespace corvane::source_providers {
namespace {

using content_contracts::SourceProviderError;
using extension_runtime::HistoryCapability;

// A candidate root with its locators keyed by id, so an index that named several folders of the
// group appears once.
struct Group {
  std::filesystem::path root;
  std::map<std::string, HistoryCapability> locators;
  bool git_rooted = false;
};

SourceProviderError problem(const std::filesystem::path& folder, std::string message) {
  SourceProviderError error = SourceProviderError::with_message(k_project_normalization_failed_code,
                                                                std::move(message), true);
  // A folder without UTF-8 text has no source id, so its error goes out without a field.
  if (auto text = utf8_path_text(folder)) {
    error.field = content_contracts::source_id(k_project_history_provider_id, *text);
  }
  return error;
}

// The outermost folder from `folder` up to (not including) `boundary` that holds a Git marker.
base::MessageResult<std::optional<std::filesystem::path>> outermost_git_root(
    const std::filesystem::path& folder, const std::filesystem::path& boundary) {
  std::optional<std::filesystem::path> found;
  // Each hit overwrites the last, so the outermost one remains. With home at /home/u and markers
  // in /home/u/mono and /home/u/mono/pkg, a start in pkg finds pkg, then mono, and stops at
  // /home/u.
  for (std::filesystem::path current = folder;; current = current.parent_path()) {
    // Tested before the marker is looked up, so a marker in the home folder itself does not turn
    // all of home into one project.
    if (platform::paths_equal(current, boundary)) break;
    if (current == current.parent_path() || current.parent_path().empty()) break;
    const std::filesystem::path marker = current / k_git_marker;
    auto status = platform::inspect_entry(marker);
    if (!status) {
      // Only a marker known to be absent lets the walk go on. After another failure the outermost
      // root would be uncertain, so the project is given up with a message.
      if (status.error().is_not_found()) continue;
      return std::unexpected(std::string(k_git_marker_not_inspectable) + display_path(marker) +
                             ": " + status.error().message);
    }
    if (status->is_symlink()) {
      return std::unexpected(std::string(k_git_marker_is_link) + display_path(marker));
    }
    // A marker of any other kind counts, be it a file or a folder.
    found = current;
  }
  return found;
}

void add_locators(std::map<std::string, HistoryCapability>& into,
                  const std::map<std::string, HistoryCapability>& from) {
  for (const auto& [id, locator] : from) into.insert_or_assign(id, locator);
}

bool nested(const std::filesystem::path& a, const std::filesystem::path& b) {
  return platform::path_starts_with(a, b) || platform::path_starts_with(b, a);
}

}  // namespace

bool path_components_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Compares part by part, not as plain text: /a/c comes before /a-b because "a" sorts before
  // "a-b", although "-" sorts before "/" as a character.
  return platform::path_components(a.native()) < platform::path_components(b.native());
}

NormalizedHistoryProjects normalize_history_projects(const std::vector<HistoryProject>& projects,
                                                     const std::filesystem::path& home) {
  NormalizedHistoryProjects result;
  const std::filesystem::path boundary = canonical_or_unchanged(home);

  std::vector<Group> groups;
  for (const HistoryProject& project : projects) {
    auto git_root = outermost_git_root(project.root, boundary);
    if (!git_root) {
      result.problems.push_back(problem(project.root, std::move(git_root.error())));
      continue;
    }
    const bool git_rooted = git_root->has_value();
    const std::filesystem::path root = git_rooted ? **git_root : project.root;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& candidate) {
      return platform::paths_equal(candidate.root, root);
    });
    if (group == groups.end()) {
      groups.push_back(Group{root, {}, git_rooted});
      // push_back may move the elements, so the iterator is taken again from the new end.
      group = std::prev(groups.end());
    }
    for (const HistoryCapability& locator : project.locators) {
      group->locators.insert_or_assign(locator.id, locator);
    }
  }

  // Git roots first, then shallower roots first, so outer roots are kept before inner ones.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.git_rooted != b.git_rooted) return a.git_rooted;
    const auto a_parts = platform::path_components(a.root.native());
    const auto b_parts = platform::path_components(b.root.native());
    if (a_parts.size() != b_parts.size()) return a_parts.size() < b_parts.size();
    return a_parts < b_parts;
  });

  std::vector<Group> kept;
  for (Group& group : groups) {
    // The kept roots are at no time nested in each other. Take the Git root /w/r and the plain
    // folders /w and /w/y: /w/r is kept first, /w is dropped because it encloses it, and /w/y
    // stays as a project of its own.
    auto outer = std::find_if(kept.begin(), kept.end(),
                              [&](const Group& k) { return nested(group.root, k.root); });
    if (outer == kept.end()) {
      kept.push_back(std::move(group));
    } else if (outer->git_rooted == group.git_rooted) {
      // Both are Git roots or both are plain, and the outer one was sorted first, so the inner
      // group only hands over its locators.
      add_locators(outer->locators, group.locators);
    }
    // A folder without a marker around a Git root is dropped with its locators.
  }

  // The order needed for the pass put Git roots first; the result is ordered by path alone.
  std::stable_sort(kept.begin(), kept.end(), [](const Group& a, const Group& b) {
    return path_components_less(a.root, b.root);
  });
  for (Group& group : kept) {
    HistoryProject project{std::move(group.root), {}};
    for (auto& [id, locator] : group.locators) project.locators.push_back(std::move(locator));
    result.projects.push_back(std::move(project));
  }
  return result;
}

}  // namespace corvane::source_providers
