// Three-way merge of snapshots: the common base, the local library and the remote one become
// one snapshot file map, or the list of what conflicts.
//
// The merge works file by file over the union of paths, so changes to different files never
// collide: a side that did not change a file gives way to the one that did, a deletion wins over
// an unchanged side. Where both sides changed a file, a ".json" document outside a skill's
// "content/" folder is merged value by value (field conflicts); any other file line by line
// through the text merger, only when base, local and remote all hold different text (a file
// with a zero byte or invalid UTF-8 is a file conflict). A whole object (a skill's or
// subagent's "object.json" directory below "library/", a source's "source.json" directory below
// "sources/") deleted on one side and edited on the other is one object_deleted_and_edited
// conflict, and none of its files enters the merged map. A clean file merge is then checked
// for broken references between objects; those are conflicts too.
//
// The merge is deterministic: the same three maps give the same bytes and the same conflicts in
// the same order (object conflicts by directory, then the walk's conflicts in path order). It
// keeps no state and takes no lock; it blocks its thread while the text merger runs Git, and
// the Git merges of one call run on a few threads at once (the merger must allow that).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/host_services/snapshot_git/snapshot_git_store.hpp"
#include "corvane/host_services/snapshot_git/text_merge.hpp"
#include "corvane/membership_sync/merge/conflict_records.hpp"
#include "corvane/snapshot_format/snapshot_files.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"

namespace corvane::membership_sync {

using host_services::SnapshotTextMerger;
using snapshot_format::FormatResult;
using snapshot_format::SnapshotFile;
using snapshot_format::SnapshotFiles;
using snapshot_format::SnapshotFormatError;

struct SnapshotMergeOutcome {
  struct Merged {
    SnapshotFiles files;
    friend bool operator==(const Merged&, const Merged&) = default;
  };
  struct Conflicts {
    std::vector<SnapshotConflict> conflicts;
    friend bool operator==(const Conflicts&, const Conflicts&) = default;
  };

  std::variant<Merged, Conflicts> outcome;

  friend bool operator==(const SnapshotMergeOutcome&, const SnapshotMergeOutcome&) = default;
};

// The file-level merge: the merged map and the conflicts, always together.
struct SnapshotFileMerge {
  SnapshotFiles files;
  std::vector<SnapshotConflict> conflicts;
};

// Validates the three sides (each must decode as a snapshot), merges their files and checks the
// merged snapshot's references. Fails only on a format problem: a side that does not decode, a
// JSON document that cannot be read, a merged document that cannot be written
// ("metadata_too_large"), or a failing text merger ("snapshot_text_merge_unavailable").
FormatResult<SnapshotMergeOutcome> merge_snapshots(const SnapshotFiles& base,
                                                   const SnapshotFiles& local,
                                                   const SnapshotFiles& remote,
                                                   const SnapshotTextMerger& merger);

// One side of a merge by tree ids: its files, Git's id of their tree when known (equal ids mean
// equal files), what is already known of the files (that they decode as a snapshot, and that
// the reference check finds nothing in them), and the ids of every directory of their tree when
// known, which must be those of the files (a root id other than `tree` counts as unknown).
struct SnapshotMergeSide {
  const SnapshotFiles* files = nullptr;
  std::optional<std::string> tree = std::nullopt;
  bool decodes = false;
  bool references_clean = false;
  std::shared_ptr<const host_services::SnapshotDirectoryIds> directories = nullptr;
};

// The side a merge by tree ids kept whole without walking the files, or none.
enum class SnapshotMergeShortcut { none, local, remote };

struct SnapshotSideMerge {
  SnapshotMergeOutcome outcome;
  SnapshotMergeShortcut shortcut = SnapshotMergeShortcut::none;
};

// merge_snapshots with the same outcome and the same failures, less work: a side known to
// decode is not decoded again, and when two sides' trees are equal (local and remote, base and
// remote, base and local) the merge is the one side the file walk would give path by path, so
// no file is compared or merged; only its reference check runs, unless known clean.
//
// When every side comes with its directory ids, the merge follows them down from the root and
// settles each directory that two sides give the same id (or both lack) as the file walk would,
// by the one side's files there, without comparing or reading them; only the directories where
// all three differ are walked. The checks of the sides and of the merged map skip each skill
// folder that a side known valid holds with the same id, or that the merge took whole from a
// side: such a folder passes the checks of its own files wherever it is.
//
// A clean merge that is one side whole holds a copy of that side's files, or, with
// `KeptSideFiles::referred`, none: the merge is then the kept side's own files, which a caller
// that keeps the sides needs no copy of.
enum class KeptSideFiles { copied, referred };
FormatResult<SnapshotSideMerge> merge_snapshot_sides(
    const SnapshotMergeSide& base, const SnapshotMergeSide& local, const SnapshotMergeSide& remote,
    const SnapshotTextMerger& merger, KeptSideFiles kept_files = KeptSideFiles::copied);

// The file-level merge alone, with the object protection; the sides are not decoded.
FormatResult<SnapshotFileMerge> merge_snapshot_files(const SnapshotFiles& base,
                                                     const SnapshotFiles& local,
                                                     const SnapshotFiles& remote,
                                                     const SnapshotTextMerger& merger);

// The broken references of a merged map; a map that does not decode as a snapshot gives the
// one conflict with empty path and pointer. Never fails.
std::vector<ReferenceConflict> reference_conflicts(const SnapshotFiles& files);

// "library/…/object.json" and "sources/…/source.json" name their directory (ending in "/").
std::optional<std::string> object_directory_of(std::string_view path);

// An object deleted on one side while the other side changed, added or removed any of its
// files; none when both or neither side still hold it, or the remaining side left it as the
// base had it.
std::optional<SnapshotConflict> object_deletion_conflict(std::string_view directory,
                                                         const SnapshotFiles& base,
                                                         const SnapshotFiles& local,
                                                         const SnapshotFiles& remote);

}  // namespace corvane::membership_sync
