// Reading a snapshot out of a repository: the commit check, and the whole tree of a commit
// read with `ls-tree` and `cat-file`, every entry checked before its content is used.
//
// The parsers are exposed so that their rules can be held against synthetic listings. Nothing
// here writes to the repository; every call blocks its thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/host_services/snapshot_git/git_revision.hpp"
#include "corvane/host_services/snapshot_git/limits.hpp"
#include "corvane/host_services/snapshot_git/snapshot_files.hpp"
#include "corvane/host_services/snapshot_git/snapshot_format_checks.hpp"

namespace corvane::host_services {

class LocalSnapshotRepository;

struct TreeFileEntry {
  std::string path;
  std::string blob_id;
  bool executable = false;

  friend bool operator==(const TreeFileEntry&, const TreeFileEntry&) = default;
};

// The layout check, then Git must call the revision a commit; anything else (an object the
// repository does not hold, a tree, a blob, a tag, a text that is no revision) is
// RevisionInvalid.
SnapshotGitResult<void> require_commit(const LocalSnapshotRepository& repository,
                                       std::string_view revision);

// `require_commit` of each revision, with one Git process for all of them but those this
// handle read whole or wrote, which are commits without asking.
SnapshotGitResult<void> require_commits(const LocalSnapshotRepository& repository,
                                        std::span<const std::string> revisions);

// The snapshot file map of a commit; its files must decode as a valid snapshot. The fast way
// takes two Git processes; whatever it meets that is not a valid snapshot's commit is read
// again one step at a time, so a failure answers as the step that meets it.
SnapshotGitResult<SnapshotFileMap> read_revision_files(const LocalSnapshotRepository& repository,
                                                       std::string_view revision);

// `read_revision_files` for a caller that needs only its verdict: a commit this handle has
// already read as a valid snapshot is not read again (the layout is still checked).
SnapshotGitResult<void> verify_revision_files(const LocalSnapshotRepository& repository,
                                              std::string_view revision);

// The files of `ls-tree -r -t -z --full-tree` output, in listing order. Only regular and
// executable blobs and trees are accepted; every directory must hold a file somewhere below it.
SnapshotGitResult<std::vector<TreeFileEntry>> parse_tree_listing(
    std::string_view bytes, const SnapshotFormatChecks& checks,
    const SnapshotTreeLimits& limits = {});

// The size in a `cat-file` header line "<id> blob <size>" for the expected object.
SnapshotGitResult<std::uint64_t> parse_object_header(std::string_view line,
                                                     std::string_view expected_id);

// The standard input of `cat-file`: each entry's object id and a line feed.
std::string object_request_lines(const std::vector<TreeFileEntry>& entries);

// The total of a `cat-file --batch-check` answer: one header per entry, nothing after them.
SnapshotGitResult<std::uint64_t> sum_object_sizes(std::string_view batch_check,
                                                  const std::vector<TreeFileEntry>& entries,
                                                  const SnapshotTreeLimits& limits = {});

// The file map from a `cat-file --batch` answer for `entries`.
SnapshotGitResult<SnapshotFileMap> parse_batch_objects(std::string_view bytes,
                                                       const std::vector<TreeFileEntry>& entries,
                                                       const SnapshotTreeLimits& limits = {});

}  // namespace corvane::host_services
