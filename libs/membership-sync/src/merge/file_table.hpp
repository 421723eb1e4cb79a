// The pieces that every file walk of the three-way merge shares (snapshot_merge.cpp holds them):
// the decision table for one path, and the content merges of the paths where both sides moved
// away from each other, whose Git file merges run side by side (started after the walk, or as
// it finds them), their answers held until the walk is committed in path order.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/membership_sync/merge/snapshot_merge.hpp"

namespace corvane::membership_sync::detail {

// What the table makes of one path, given each side's file there (null: none there).
struct PathDecision {
  enum class Kind { keep, drop, merge_content };
  Kind kind = Kind::drop;
  const SnapshotFile* kept = nullptr;  // with keep
};

// A side that did not change the file gives way to the one that did, a deletion wins over an
// unchanged side, equal changes are one; anything else needs the content merged.
PathDecision decide_path(const SnapshotFile* base, const SnapshotFile* local,
                         const SnapshotFile* remote);

// The content merges of one walk, added in the walk's path order. A JSON document merges value
// by value; a text whose three versions all differ goes to Git's file merge, which runs on a
// few threads at once; every other case is settled when the merges are.
class ContentMerges {
 public:
  ContentMerges();
  ~ContentMerges();
  ContentMerges(const ContentMerges&) = delete;
  ContentMerges& operator=(const ContentMerges&) = delete;

  // From now on each merge is settled as it is added, and one left to Git starts at once on
  // one of a few threads, in the order added, while the walk goes on; `run_git` then waits for
  // them. For a walk whose files stay in place until `commit`.
  void start_git_early(const SnapshotTextMerger& merger);
  // Gives the merge's index.
  std::size_t add(std::string path, const SnapshotFile* base, const SnapshotFile* local,
                  const SnapshotFile* remote);
  const std::string& path(std::size_t index) const { return merges_[index].path; }

  // Settles every merge that needs no Git, keeping each one's file, conflicts or failure.
  void settle_without_git();
  // Once settled: whether every merge settled so far gave no conflict and no failure, and
  // every merge left to Git is a file of a skill's content, whose bytes no snapshot check
  // reads; the merged map's checks then come out the same whatever Git answers, as long as
  // Git merges every such file cleanly (any conflict ends the merge with conflicts anyway).
  bool checks_independent_of_git() const;
  // Once settled: the merged file as the checks see it (none: the merge gives no file). A
  // merge left to Git gives its executable flag and no bytes.
  const SnapshotFile* checked_file(std::size_t index) const;
  // Git's merges, in path order, on a few threads; a failure stops any that have not started.
  // After `start_git_early`, waits for those under way and those still to start.
  void run_git(const SnapshotTextMerger& merger);
  // Adds each merged file to `out.files` and each conflict to `out.conflicts` in path order.
  // The first failure in path order is the answer, as if the merges had run one after the
  // other (a Git merge that did not start lies after a failed one, so the answer comes first).
  FormatResult<void> commit(const SnapshotTextMerger& merger, SnapshotFileMerge& out);

  // The three steps, for a walk that has nothing to do alongside Git.
  FormatResult<void> finish(const SnapshotTextMerger& merger, SnapshotFileMerge& out);

 private:
  using TextMergeResult = std::expected<host_services::TextMergeOutcome, SnapshotFormatError>;

  struct Merge {
    std::string path;
    const SnapshotFile* base = nullptr;
    const SnapshotFile* local = nullptr;
    const SnapshotFile* remote = nullptr;
    // What settling gave: a failure, or a file (none: no file) and conflicts; or that Git is
    // to merge the text, into `file`, which holds its executable flag meanwhile.
    FormatResult<void> status = {};
    std::optional<SnapshotFile> file;
    std::vector<SnapshotConflict> conflicts;
    bool git = false;
    std::optional<TextMergeResult> answer;
  };
  class EarlyGit;

  void settle(Merge& merge) const;

  std::deque<Merge> merges_;  // in place while Git's threads answer them
  std::unique_ptr<EarlyGit> early_git_;
};

}  // namespace corvane::membership_sync::detail
