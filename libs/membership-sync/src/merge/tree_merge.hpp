// The three-way merge by directory ids, and the views of a file map through which the snapshot
// checks skip the skills that are already known to pass them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/host_services/snapshot_git/snapshot_git_store.hpp"
#include "corvane/membership_sync/merge/snapshot_merge.hpp"

namespace corvane::membership_sync::detail {

// One side: its files and the ids of every directory of their tree.
struct TreeSide {
  const SnapshotFiles* files = nullptr;
  const host_services::SnapshotDirectoryIds* directories = nullptr;
};

// The checks of a merged map, given its checking view.
using ViewCheck = std::function<std::vector<ReferenceConflict>(const SnapshotFiles& view)>;

struct TreeFileMerge {
  SnapshotFileMerge merge;
  // `check` of the merged map's checking view, with every skill folder that the merge took
  // whole from a side counted as checked; given whenever the merge has no conflicts.
  std::optional<std::vector<ReferenceConflict>> checked;
};

// Gives exactly the files and conflicts of merge_snapshot_files, and fails as it does, but
// follows the directories down from the root only while all three sides differ there: where
// two sides give a directory the same id (or both lack it), the table's rows for every path
// below come to one side's files there (local and remote equal, or remote as the base had it:
// local's; local as the base had it: remote's), which are copied without being compared. No
// object below such a directory can be deleted on one side and edited on the other, since two
// sides agree on all of it. Every side must be a valid snapshot: a skill folder taken whole
// from one then passes the checks of its own files, as it did there.
//
// The kept files are copied, and the merged map checked, while Git merges the texts, whenever
// the checks cannot depend on Git's answers.
FormatResult<TreeFileMerge> merge_snapshot_trees(const TreeSide& base, const TreeSide& local,
                                                 const TreeSide& remote,
                                                 const SnapshotTextMerger& merger,
                                                 const ViewCheck& check);

// The skill folder ("library/skills/<key>/") that `path` lies in; empty when none.
std::string_view skill_folder_of(std::string_view path);
// Whether `path` is a file of a skill's content ("library/skills/<key>/content/…").
bool in_skill_content(std::string_view path);

// A skill folder ("library/skills/<key>/") already known to pass the snapshot checks on its own.
using CheckedSkill = std::function<bool(std::string_view folder)>;

// The files as the snapshot checks need them: no skill content bytes (no check reads them), and
// each checked skill that holds its "object.json" reduced to that document, an empty
// "content-layout.json" and an empty "content/SKILL.md". Decoding a skill and the checks of
// its own files (manifest, content paths, layout) depend on nothing but its folder, so a
// folder that passed them in a snapshot that decoded and validated passes them anywhere, as
// the reduced folder does; every check that looks across objects still reads the real
// "object.json". Decoding the view, validating it, and its reference check therefore give
// exactly what they give for `files`, failures and their codes included.
SnapshotFiles checking_view(const SnapshotFiles& files, const CheckedSkill& checked);

}  // namespace corvane::membership_sync::detail
