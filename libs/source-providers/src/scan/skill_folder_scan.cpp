#include "corvane/source_providers/scan/skill_folder_scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <utility>

#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/front_matter.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/source_providers/git/repository_tree.hpp"
#include "corvane/source_providers/scan/ignore_rules.hpp"
#include "corvane/source_providers/scan/local_path.hpp"
#include "scan/tree_reader.hpp"
#include "unsafe_content.hpp"

namespace corvane::source_providers {
namespace {

using content_contracts::CancellationFlag;
using content_contracts::IoError;
using content_contracts::SourceProviderError;

constexpr std::array<std::string_view, 25> k_project_prune_names = {
    ".hg",         "out",         "node_modules", ".git",         ".svn",
    "venv",        "Pods",        "dist",         ".venv",        "build",
    ".next",       ".nuxt",       "vendor",       "target",       ".turbo",
    ".output",     "htmlcov",     "coverage",     ".coverage",    "artifacts",
    ".svelte-kit", "DerivedData", "e2e-evidence", "test-results", "playwright-report",
};
constexpr std::array<std::string_view, 9> k_plain_prune_names = {
    ".git",     "dist",      "build",        "target",       "vendor",
    "coverage", "artifacts", "e2e-evidence", "node_modules",
};

const std::string k_manifest(content_contracts::k_skill_manifest);

// Folders deeper than this have no path the rest of the system could open (a path holds at most
// 4096 bytes), and walking them would only risk the walk's stack.
constexpr std::size_t k_max_walk_depth = 2048;

// Ignore files larger than this are passed over like unreadable ones: no real project has one.
constexpr std::uint64_t k_ignore_file_max_bytes = 16ull << 20;

std::unexpected<SourceObservationError> io_failure(IoError error) {
  return std::unexpected(SourceObservationError::io(std::move(error)));
}

const tree::Entry* find_entry(const std::vector<tree::Entry>& entries, std::string_view name) {
  auto it = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const tree::Entry& entry, std::string_view key) {
                               return std::string_view(entry.name) < key;
                             });
  return it != entries.end() && it->name == name ? &*it : nullptr;
}

SkillManifestFacts manifest_facts_at(int dir_fd, const std::string& manifest_name) {
  auto fd = platform::open_at_nofollow(dir_fd, manifest_name);
  if (!fd) return {};
  auto status = platform::status_of_fd(fd->get());
  if (!status || !status->is_regular_file() || status->size > k_description_manifest_max_bytes) {
    return {};
  }
  auto bytes = platform::read_all_fd(fd->get(), k_description_manifest_max_bytes);
  if (!bytes) return {};
  return skill_manifest_facts(*bytes);
}

// The rules of the `.gitignore` inside `dir_fd`; none when it cannot be read.
std::optional<std::string> read_ignore_file(int dir_fd) {
  auto fd = platform::open_at_nofollow(dir_fd, std::string(k_gitignore_file));
  if (!fd) return std::nullopt;
  auto status = platform::status_of_fd(fd->get());
  if (!status || !status->is_regular_file() || status->size > k_ignore_file_max_bytes) {
    return std::nullopt;
  }
  auto bytes = platform::read_all_fd(fd->get(), k_ignore_file_max_bytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string child_path(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

std::filesystem::path absolute_of(const std::filesystem::path& root, const std::string& relative) {
  return relative.empty() ? root : root / relative;
}

// Builds the candidate of the skill folder `relative` (empty: the root).
// `dir_fd` and `manifest` locate its SKILL.md.
std::expected<SkillFolderCandidate, SourceObservationError> make_candidate(
    const std::filesystem::path& root, const std::string& relative, int dir_fd,
    const std::string& manifest) {
  std::string name =
      relative.empty() ? last_component(root) : relative.substr(relative.rfind('/') + 1);
  if (name.empty() || !base::is_valid_utf8(relative) || !base::is_valid_utf8(name)) {
    return unsafe(std::string(k_candidate_path_not_utf8) +
                  display_path(absolute_of(root, relative)));
  }
  SkillFolderCandidate candidate;
  candidate.relative_path = relative.empty() ? root_skill_relative_path(name) : relative;
  candidate.name = std::move(name);
  candidate.content_path = relative;
  SkillManifestFacts facts = manifest_facts_at(dir_fd, manifest);
  candidate.description = std::move(facts.description);
  candidate.front_matter_issue = facts.front_matter_issue;
  return candidate;
}

// Whether the library can keep a skill folder found at `relative` (below the root): its path must
// be UTF-8 and hold no "\\", which other systems read as a separator, so that it has a candidate
// id and a place on every device.
bool usable_skill_path(const std::string& relative) {
  return base::is_valid_utf8(relative) &&
         content_contracts::normalize_source_relative_path(relative).has_value();
}

void sort_candidates(std::vector<SkillFolderCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SkillFolderCandidate& a, const SkillFolderCandidate& b) {
                     return a.relative_path < b.relative_path;
                   });
}

bool is_manifest_entry(const std::vector<tree::Entry>& entries) {
  const tree::Entry* manifest = find_entry(entries, content_contracts::k_skill_manifest);
  return manifest != nullptr && manifest->kind == tree::Kind::regular_file;
}

class ProjectWalk {
 public:
  ProjectWalk(std::filesystem::path root, platform::UniqueFd root_fd,
              const CancellationFlag& cancellation, const CandidateSink& sink)
      : root_(std::move(root)),
        stack_(std::move(root_fd)),
        cancellation_(cancellation),
        sink_(sink) {}

  std::expected<std::vector<SkillFolderCandidate>, SourceObservationError> run() {
    auto visited = visit(std::string());
    if (!visited) return std::unexpected(std::move(visited.error()));
    sort_candidates(found_);
    return std::move(found_);
  }

  // The skill folders left out for their names, in walk order.
  std::vector<SourceProviderError> take_warnings() { return std::move(warnings_); }

 private:
  std::unexpected<SourceObservationError> enumerate_failure(const std::string& relative,
                                                            const IoError& error) const {
    return unsafe(std::string(k_cannot_enumerate) + display_path(absolute_of(root_, relative)) +
                  ": " + error.message);
  }

  std::expected<void, SourceObservationError> record(const std::string& relative, int dir_fd,
                                                     const std::string& manifest) {
    // One folder of an unusable name leaves out that skill alone, with its reason.
    if (!relative.empty() && !usable_skill_path(relative)) {
      warnings_.push_back(unusable_skill_path_warning(root_, relative));
      return {};
    }
    auto candidate = make_candidate(root_, relative, dir_fd, manifest);
    if (!candidate) return std::unexpected(std::move(candidate.error()));
    if (auto reported = sink_(*candidate); !reported) {
      return std::unexpected(provider_error_to_observation_error(reported.error()));
    }
    found_.push_back(std::move(*candidate));
    return {};
  }

  // The current folder of the stack is `relative`; the ignore rules kept it.
  std::expected<void, SourceObservationError> visit(const std::string& relative) {
    if (cancellation_.is_cancelled()) return std::unexpected(SourceObservationError::cancelled());
    auto fd = stack_.current();
    if (!fd) return enumerate_failure(relative, fd.error());
    auto entries = tree::list_directory(*fd);
    if (!entries) return visit_unlisted(relative, *fd, entries.error());
    // A skill folder ends the descent: skills inside skills belong to the outer one.
    if (is_manifest_entry(*entries)) return record(relative, *fd, k_manifest);

    bool pushed_rules = false;
    if (const tree::Entry* ignore = find_entry(*entries, k_gitignore_file);
        ignore != nullptr && ignore->kind == tree::Kind::regular_file) {
      if (auto text = read_ignore_file(*fd)) {
        // Problems of ignore files inside the tree are the user's to see in Git, not here.
        rules_.push_back(IgnoreRules::parse(*text, relative));
        if (!rules_.back().empty()) {
          active_.push_back(&rules_.back());
          pushed_rules = true;
        } else {
          rules_.pop_back();
        }
      }
    }

    for (const tree::Entry& entry : *entries) {
      if (entry.kind != tree::Kind::directory || project_walk_prunes(entry.name)) continue;
      std::string child = child_path(relative, entry.name);
      if (match_ignore_stack(active_, child, true) == IgnoreVerdict::ignored) continue;
      if (cancellation_.is_cancelled()) {
        return std::unexpected(SourceObservationError::cancelled());
      }
      if (stack_.depth() >= k_max_walk_depth) {
        return enumerate_failure(child, IoError::from_errno(ENAMETOOLONG));
      }
      if (auto entered = stack_.enter(entry.name); !entered) {
        // A folder that cannot be listed may still be told to be a skill by its manifest.
        auto visited = visit_unreadable(child, *fd, entry.name, entered.error());
        if (!visited) return visited;
        fd = stack_.current();
        if (!fd) return enumerate_failure(relative, fd.error());
        continue;
      }
      auto visited = visit(child);
      stack_.leave();
      if (!visited) return visited;
      fd = stack_.current();
      if (!fd) return enumerate_failure(relative, fd.error());
    }

    if (pushed_rules) {
      active_.pop_back();
      rules_.pop_back();
    }
    return {};
  }

  // The folder `dir_fd` was opened but cannot be listed (it may be read but not searched): its
  // manifest is looked at first, as for a folder that cannot be opened.
  std::expected<void, SourceObservationError> visit_unlisted(const std::string& relative,
                                                             int dir_fd,
                                                             const IoError& list_error) {
    return visit_by_manifest(relative, dir_fd, std::string(k_manifest), list_error);
  }

  std::expected<void, SourceObservationError> visit_unreadable(const std::string& relative,
                                                               int parent_fd,
                                                               const std::string& name,
                                                               const IoError& open_error) {
    return visit_by_manifest(relative, parent_fd,
                             name + "/" + std::string(content_contracts::k_skill_manifest),
                             open_error);
  }

  // A folder the walk cannot go through is a skill when `manifest` (relative to `fd`) is a
  // file; otherwise it fails the walk with the folder's own error.
  std::expected<void, SourceObservationError> visit_by_manifest(const std::string& relative, int fd,
                                                                const std::string& manifest,
                                                                const IoError& folder_error) {
    auto kind = tree::kind_at(fd, manifest);
    if (!kind) {
      if (!kind.error().is_not_found()) return io_failure(kind.error());
      return enumerate_failure(relative, folder_error);
    }
    if (*kind != tree::Kind::regular_file) return enumerate_failure(relative, folder_error);
    return record(relative, fd, manifest);
  }

  std::filesystem::path root_;
  tree::DescriptorStack stack_;
  const CancellationFlag& cancellation_;
  const CandidateSink& sink_;
  std::deque<IgnoreRules> rules_;  // stable addresses for active_
  std::vector<const IgnoreRules*> active_;
  std::vector<SkillFolderCandidate> found_;
  std::vector<SourceProviderError> warnings_;
};

// Broken patterns in the ignore files of the folders above the root. Those files are not
// applied, but a user who keeps one there should hear that a rule in it is broken.
std::vector<SourceProviderError> ancestor_ignore_warnings(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> ancestors;
  for (std::filesystem::path folder = root.parent_path();; folder = folder.parent_path()) {
    ancestors.push_back(folder);
    if (folder == folder.parent_path()) break;
  }
  std::vector<SourceProviderError> warnings;
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    auto dir = tree::open_directory_at(AT_FDCWD, it->native());
    if (!dir) continue;
    auto text = read_ignore_file(dir->get());
    if (!text) continue;
    std::vector<IgnoreRuleProblem> problems;
    (void)IgnoreRules::parse(*text, std::string(), &problems);
    for (const IgnoreRuleProblem& problem : problems) {
      SourceProviderError warning = SourceProviderError::with_message(
          k_invalid_ignore_rule_code,
          std::string(k_ignore_rule_skipped) + display_path(*it / k_gitignore_file) + ": line " +
              std::to_string(problem.line) + ": " + problem.reason + ": " +
              display_text(problem.pattern),
          false);
      warning.warning_only = true;
      warnings.push_back(std::move(warning));
    }
  }
  return warnings;
}

class PlainWalk {
 public:
  PlainWalk(std::filesystem::path root, platform::UniqueFd root_fd)
      : root_(std::move(root)), stack_(std::move(root_fd)) {}

  std::expected<std::vector<SkillFolderCandidate>, SourceObservationError> run() {
    auto visited = visit(std::string(), false);
    if (!visited) return std::unexpected(std::move(visited.error()));
    sort_candidates(found_);
    return std::move(found_);
  }

  // The skill folders left out for their names, in walk order.
  std::vector<std::string> take_left_out() { return std::move(left_out_); }

 private:
  std::expected<void, SourceObservationError> visit(const std::string& relative,
                                                    bool inside_skill) {
    auto fd = stack_.current();
    if (!fd) return io_failure(fd.error());
    auto entries = tree::list_directory(*fd);
    if (!entries) return io_failure(entries.error());
    // The root itself is never reported here, and skills inside skills are not either.
    if (!relative.empty() && !inside_skill && is_manifest_entry(*entries)) {
      // A folder of an unusable name is left out and named; the other skills are still found.
      if (usable_skill_path(relative)) {
        auto candidate = make_candidate(root_, relative, *fd, k_manifest);
        if (!candidate) return std::unexpected(std::move(candidate.error()));
        found_.push_back(std::move(*candidate));
      } else {
        left_out_.push_back(relative);
      }
      inside_skill = true;
    }
    for (const tree::Entry& entry : *entries) {
      if (entry.kind != tree::Kind::directory || directory_walk_prunes(entry.name)) continue;
      if (stack_.depth() >= k_max_walk_depth) return io_failure(IoError::from_errno(ENAMETOOLONG));
      if (auto entered = stack_.enter(entry.name); !entered) return io_failure(entered.error());
      auto visited = visit(child_path(relative, entry.name), inside_skill);
      stack_.leave();
      if (!visited) return visited;
      fd = stack_.current();
      if (!fd) return io_failure(fd.error());
    }
    return {};
  }

  std::filesystem::path root_;
  tree::DescriptorStack stack_;
  std::vector<SkillFolderCandidate> found_;
  std::vector<std::string> left_out_;
};

}  // namespace

namespace {

// Corvane's own working names beside an agent's entries (a folder moved aside while it is
// replaced, a link being made, a copy being put back) are none of the agent's skills.
bool working_name(std::string_view name) { return name.starts_with(".corvane-"); }

}  // namespace

bool project_walk_prunes(std::string_view name) {
  return working_name(name) || std::find(k_project_prune_names.begin(), k_project_prune_names.end(),
                                         name) != k_project_prune_names.end();
}

bool directory_walk_prunes(std::string_view name) {
  return working_name(name) || std::find(k_plain_prune_names.begin(), k_plain_prune_names.end(),
                                         name) != k_plain_prune_names.end();
}

SourceObservationError provider_error_to_observation_error(const SourceProviderError& error) {
  if (error.code == content_contracts::k_cancelled_code) return SourceObservationError::cancelled();
  return SourceObservationError::unsafe_content(error.message);
}

std::expected<std::filesystem::path, SourceObservationError> check_project_root(
    const std::filesystem::path& root) {
  auto status = platform::inspect_entry(root);
  if (!status) return io_failure(to_io_error(status.error()));
  if (!status->is_directory()) return unsafe(std::string(k_project_root_not_real));
  auto canonical = canonicalize_path(root);
  if (!canonical) return io_failure(canonical.error());
  if (!base::is_valid_utf8(canonical->native())) {
    return unsafe(std::string(k_project_path_not_utf8) + display_path(*canonical));
  }
  return std::move(*canonical);
}

std::expected<bool, SourceObservationError> holds_skill_manifest(
    const std::filesystem::path& folder) {
  auto status = platform::inspect_entry(folder / content_contracts::k_skill_manifest);
  if (!status) {
    if (status.error().is_not_found()) return false;
    return io_failure(to_io_error(status.error()));
  }
  return status->is_regular_file();
}

std::expected<ProjectScanResult, SourceObservationError> scan_project_skills(
    const std::filesystem::path& root, const CancellationFlag& cancellation,
    const CandidateSink& sink) {
  auto canonical = check_project_root(root);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  if (cancellation.is_cancelled()) return std::unexpected(SourceObservationError::cancelled());
  ProjectScanResult result;
  result.warnings = ancestor_ignore_warnings(*canonical);
  auto root_fd = tree::open_directory_at(AT_FDCWD, canonical->native());
  if (!root_fd) {
    // The root's manifest is looked at before the root is listed.
    if (auto holds = holds_skill_manifest(*canonical); !holds) {
      return std::unexpected(std::move(holds.error()));
    }
    return unsafe(std::string(k_cannot_enumerate) + display_path(*canonical) + ": " +
                  root_fd.error().message);
  }
  ProjectWalk walk(*canonical, std::move(*root_fd), cancellation, sink);
  auto candidates = walk.run();
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  result.candidates = std::move(*candidates);
  for (SourceProviderError& warning : walk.take_warnings()) {
    result.warnings.push_back(std::move(warning));
  }
  return result;
}

std::expected<std::vector<SkillFolderCandidate>, SourceObservationError> project_skill_candidates(
    const std::filesystem::path& root, std::vector<std::string>* left_out) {
  auto canonical = check_project_root(root);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  auto root_fd = tree::open_directory_at(AT_FDCWD, canonical->native());
  if (!root_fd) return io_failure(root_fd.error());
  PlainWalk walk(*canonical, std::move(*root_fd));
  auto found = walk.run();
  if (found && left_out != nullptr) *left_out = walk.take_left_out();
  return found;
}

SourceProviderError unusable_skill_path_warning(const std::filesystem::path& root,
                                                const std::string& relative) {
  const std::string path = display_path(absolute_of(root, relative));
  SourceProviderError warning = SourceProviderError::with_message(
      k_unusable_skill_path_code, std::string(k_unusable_skill_path) + path, false);
  warning.field = path;
  warning.warning_only = true;
  return warning;
}

SkillManifestFacts skill_manifest_facts(std::string_view manifest) {
  SkillManifestFacts facts;
  if (base::is_valid_utf8(manifest)) {
    facts.description = content_contracts::describe_skill_front_matter(manifest);
  }
  if (!facts.description)
    facts.front_matter_issue = content_contracts::front_matter_issue(manifest);
  return facts;
}

SkillManifestFacts read_skill_manifest_facts(const std::filesystem::path& manifest) {
  auto status = platform::inspect_entry(manifest);
  if (!status || !status->is_regular_file() || status->size > k_description_manifest_max_bytes) {
    return {};
  }
  return manifest_facts_at(AT_FDCWD, manifest.native());
}

std::optional<std::string> read_skill_description(const std::filesystem::path& manifest) {
  return read_skill_manifest_facts(manifest).description;
}

std::string root_skill_relative_path(std::string_view root_name) {
  auto normalized = content_contracts::normalize_source_relative_path(root_name);
  if (normalized && *normalized == root_name) return std::string(root_name);
  return std::string(k_default_skill_label);
}

}  // namespace corvane::source_providers
