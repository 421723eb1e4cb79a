// The skills of a commit, found in one pass over Git's sorted tree listing while Git is still
// writing it: a folder holding a regular "SKILL.md" is a skill, a skill inside another skill is
// part of the outer one, and each skill goes to the progress batcher as soon as no later entry
// of the listing can still enclose it. The manifests are read afterwards in one batch.
//
// A listing state belongs to one listing on one thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/source_providers/git/repository_tree.hpp"
#include "corvane/source_providers/progress/progress_batcher.hpp"

namespace corvane::source_providers {

struct SkillListingState {
  std::vector<RepositorySkillCandidate> listed_skills;  // in the order they were finalized
  std::vector<ManifestRequest> manifest_requests;
  std::unordered_set<std::string> found_skill_folders;  // accepted, pending or final
  // Accepted folders that a later entry could still enclose, with their SKILL.md entry.
  std::map<std::string, RepositoryTreeEntry> pending_skill_folders;
  // The name of a skill at the repository's root, listed without a subpath: the repository's
  // own name, as a checkout's folder would have it. Empty: the default label.
  std::string root_skill_name;
};

// The failure text is the progress sink's refusal.
base::MessageResult<void> consume_tree_entry(SkillListingState& state,
                                             const RepositoryTreeEntry& entry,
                                             std::string_view subpath, ProgressBatcher& batcher);
// Finalizes every pending folder that no entry after `current_path` can enclose; without a
// current path (the listing has ended), every pending folder.
base::MessageResult<void> flush_completed_skills(SkillListingState& state,
                                                 std::optional<std::string_view> current_path,
                                                 std::string_view subpath,
                                                 ProgressBatcher& batcher);

// Lists `commit` below `subpath` ("" for the whole tree) while Git writes the listing, then
// reads the manifests' descriptions (a manifest batch that fails leaves them all absent unless
// the operation was cancelled). Answers the skills sorted by label. `remote` names a skill at
// the repository's root.
GitResult<std::vector<RepositorySkillCandidate>> list_repository_skills(
    const GitRepositoryCache& cache, std::string_view commit, std::string_view subpath,
    const CancellationFlag& cancellation, ProgressBatcher& batcher, std::string_view remote = {});

// The repository's own name in a remote address: its last path component without ".git";
// empty when that is no usable name.
std::string repository_name_of_remote(std::string_view remote);

}  // namespace corvane::source_providers
