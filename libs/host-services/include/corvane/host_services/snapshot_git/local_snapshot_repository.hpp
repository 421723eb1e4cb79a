// The local bare Git repository of one account binding, where every snapshot that this device
// writes, accepts or receives is kept as a commit.
//
// Below the data folder: `account-sync/<key>.lock` (the binding's lock file, locked for the
// whole life of a handle and never written) and `account-sync/<key>.git` (the repository, with
// the ownership marker `snapshot-owner`), where <key> is the lowercase hexadecimal SHA-256 of
// the binding's compact JSON text; any change of the binding, a new generation included, gives
// a new repository. Nothing is ever deleted but what a failed `fast-import` of the handle left
// (its unfinished pack and its crash report).
//
// Opening proves that the folders are real (no link in their place), takes the lock without
// waiting ("snapshot_git_busy" when another handle of any process holds it), creates and
// initialises the repository or finishes an interrupted creation, and checks its layout. Every
// Git operation checks the marker and the folder's shape again first; the walk of its entries
// and Git's own answer that it is bare are taken once per handle, which holds the binding's
// lock for one pass, so a pass's Git work does not grow with the number of its operations.
// Automatic maintenance is off, so the layout check itself packs the loose objects once their
// entries pass a threshold well below the cap: a repository that is used for years keeps
// working.
//
// A handle is shared by the threads of one account-sync operation. The pending-record
// operations run one at a time under the handle's operation lock; the other operations may
// run side by side (Git's own reference locks and the compare-and-swap of the head keep them
// consistent).
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "corvane/host_services/private_files.hpp"
#include "corvane/host_services/snapshot_git/git_invocation.hpp"
#include "corvane/host_services/snapshot_git/limits.hpp"
#include "corvane/host_services/snapshot_git/snapshot_format_checks.hpp"
#include "corvane/host_services/snapshot_git/snapshot_git_store.hpp"
#include "corvane/host_services/snapshot_git/sync_binding.hpp"
#include "corvane/platform/lock/file_lock.hpp"

namespace corvane::host_services {

inline constexpr std::string_view k_account_sync_folder = "account-sync";
inline constexpr std::string_view k_snapshot_owner_file = "snapshot-owner";
inline constexpr std::string_view k_snapshot_owner_marker = "account-snapshot-git-v1\n";
inline constexpr std::string_view k_account_head_ref = "refs/heads/account";
inline constexpr std::string_view k_pending_sync_ref = "refs/corvane/pending-sync";
inline constexpr std::string_view k_pending_sync_file = "sync-operation.json";
inline constexpr std::string_view k_pin_commit_message = "Pin pending synchronization candidates";

class LocalSnapshotRepository final : public SnapshotGitStore {
 public:
  ~LocalSnapshotRepository() override = default;
  LocalSnapshotRepository(const LocalSnapshotRepository&) = delete;
  LocalSnapshotRepository& operator=(const LocalSnapshotRepository&) = delete;

  SnapshotGitResult<std::optional<SnapshotPendingSync>> read_pending_sync() override;
  SnapshotGitResult<void> pin_pending_sync(const std::optional<SnapshotPendingSync>& expected,
                                           const SnapshotPendingSync& record) override;
  SnapshotGitResult<void> clear_pending_sync(const SnapshotPendingSync& expected) override;

  SnapshotGitResult<std::optional<std::string>> read_account_head() override;
  SnapshotGitResult<SnapshotFileMap> read_snapshot_tree(const std::string& revision) override;
  SnapshotGitResult<std::string> write_snapshot_commit(
      const SnapshotFileMap& files, std::span<const std::string> parents,
      const SnapshotCommitRequest& request) override;
  SnapshotGitResult<std::string> write_planned_commit(
      const SnapshotTreePlan& plan, std::span<const std::string> parents,
      const SnapshotCommitRequest& request) override;
  SnapshotGitResult<std::string> write_tree_commit(const SnapshotFileMap& files,
                                                   std::string_view tree,
                                                   std::span<const std::string> parents,
                                                   const SnapshotCommitRequest& request) override;
  SnapshotGitResult<void> advance_account_head(const std::optional<std::string>& expected,
                                               const std::string& revision) override;
  SnapshotGitResult<std::optional<std::string>> merge_base(const std::string& a,
                                                           const std::string& b) override;

  const SnapshotGitContext& context() const { return context_; }
  const SnapshotFormatChecks& format_checks() const { return *checks_; }
  const std::filesystem::path& repository_directory() const {
    return context_.repository_directory;
  }
  // Whether an operation ended abnormally while it held the operation lock; such a handle
  // refuses the pending-record operations with Unavailable until it is released.
  bool operation_lock_broken() const;
  // Held while Git writes a pack into the repository (the packing of the loose objects, an
  // import, an index of trees, a fetch), so that two threads of a handle never pack at once and
  // what a failed import leaves is told apart from another's unfinished pack.
  std::mutex& pack_mutex() const { return pack_mutex_; }
  // Whether this handle has read the whole tree of `revision` and found it a valid snapshot. A
  // commit names its tree and files by their hashes, so the answer stays true while the handle
  // holds the binding's lock.
  bool known_valid_snapshot(std::string_view revision) const;
  void remember_valid_snapshot(std::string_view revision) const;
  // The files of the few snapshot trees this handle read last (at most 4, 64 MiB together), so
  // a pass that looks at the same commit, or another commit it has read of the same tree, again
  // starts no Git process for it.
  std::optional<SnapshotFileMap> recently_read(std::string_view revision) const;
  void remember_read(std::string_view revision, const SnapshotFileMap& files) const;

  // What a whole read or a write of `revision` proved: its tree is `tree`, a valid snapshot,
  // and it is in the repository with the trees below it, `objects`. A tree present holds
  // everything below it, as Git's own index takes a tree it wrote (`mktree` confirms every entry
  // of a tree it writes). Objects are never removed while the handle holds the binding's lock
  // (maintenance is off, compaction removes only what a pack holds), so a later write of the same
  // subtrees writes none of them.
  void remember_snapshot_tree(std::string_view revision, std::string_view tree,
                              const std::vector<std::string>& objects) const;
  // The ids of every tree below the root of `tree` as the last write or whole read of a commit of
  // it gave them, kept for the few trees this handle met last (at most 8); null when it does not
  // keep them.
  std::shared_ptr<const std::vector<std::string>> known_tree_objects(std::string_view tree) const;
  // The directory ids of `tree`, kept for the few trees this handle met last (at most 8).
  void remember_directory_ids(std::string_view tree, SnapshotDirectoryIds ids) const;
  // The parents of a commit this handle wrote or read whole. A commit never changes, so what
  // its parents tell of ancestry holds for the handle's life.
  void remember_commit_parents(std::string_view revision, std::vector<std::string> parents) const;
  // The merge base of two commits when what this handle knows answers it without Git: an answer
  // Git gave it before, or one of the two reachable from the other through known parents (that
  // one is then their single best common ancestor).
  std::optional<std::optional<std::string>> known_merge_base(const std::string& a,
                                                             const std::string& b) const;
  // The revision this handle last set a local reference of the cloud's side to; only its own
  // fetches write those while it holds the binding's lock.
  std::optional<std::string> known_reference(std::string_view reference) const;
  void remember_reference(std::string_view reference, std::string_view revision) const;
  bool known_valid_tree(std::string_view tree) const;
  void check_plan_limits(const SnapshotTreePlan& plan) const override;
  // Whether a tree's files passed the limits check on this handle (`check_plan_limits`).
  bool known_within_limits(std::string_view tree) const;
  bool known_present_object(std::string_view id) const;
  void remember_present_objects(const std::vector<std::string>& objects) const;

  SnapshotGitResult<void> verify_snapshot_tree(const std::string& revision) override;
  std::optional<std::string> known_snapshot_tree(std::string_view revision) const override;
  SnapshotTreeFacts known_tree_facts(std::string_view tree) const override;
  void remember_tree_facts(std::string_view tree, const SnapshotTreeFacts& facts) const override;
  std::shared_ptr<const SnapshotDirectoryIds> known_directory_ids(
      std::string_view revision) const override;
  // The check every operation makes first: the marker and the folder's shape each time, the
  // whole `check_repository_layout` until it has once passed on this handle.
  SnapshotGitResult<void> check_layout() const;

 private:
  friend SnapshotGitResult<std::shared_ptr<LocalSnapshotRepository>> open_account_sync_repository(
      const std::filesystem::path&, platform::ProcessOwner, const std::filesystem::path&,
      const SnapshotSyncBinding&, std::shared_ptr<const SnapshotFormatChecks>);

  LocalSnapshotRepository(SnapshotGitContext context, TempDirectory isolated,
                          std::shared_ptr<const SnapshotFormatChecks> checks);

  template <typename Operation>
  auto under_operation_lock(Operation operation) -> decltype(operation());

  // The record, and in `resolved_pin` the pin it was checked against when there is one.
  SnapshotGitResult<std::optional<SnapshotPendingSync>> load_pending_sync(
      std::optional<std::string>* resolved_pin = nullptr);
  SnapshotGitResult<void> check_pending_sync_in_repository(const SnapshotPendingSync& record);
  SnapshotGitResult<void> require_ancestor(const std::string& a, const std::string& b);
  SnapshotGitResult<std::string> pin_revision(const std::optional<std::string>& base,
                                              const std::string& revision);

  // Members go in reverse order: the isolated folder first, the lock file last.
  std::optional<platform::FileLockGuard> lock_file_;
  mutable std::mutex operation_mutex_;
  bool operation_broken_ = false;
  mutable std::mutex pack_mutex_;
  mutable std::atomic<bool> layout_checked_{false};
  mutable std::mutex valid_mutex_;
  mutable std::set<std::string, std::less<>> valid_snapshots_;
  // Commit → its root tree, for the commits this handle read whole or wrote.
  mutable std::map<std::string, std::string, std::less<>> commit_trees_;
  mutable std::set<std::string, std::less<>> valid_trees_;
  mutable std::set<std::string, std::less<>> trees_within_limits_;
  mutable std::unordered_set<std::string> present_objects_;
  mutable std::map<std::string, SnapshotTreeFacts, std::less<>> tree_facts_;
  struct ReadSnapshot {
    std::string tree;
    std::shared_ptr<const SnapshotFileMap> files;
    std::uint64_t bytes = 0;
  };
  mutable std::vector<ReadSnapshot> recent_reads_;  // newest last
  mutable std::vector<std::pair<std::string, std::shared_ptr<const SnapshotDirectoryIds>>>
      directory_ids_;  // by tree, newest last
  mutable std::vector<std::pair<std::string, std::shared_ptr<const std::vector<std::string>>>>
      tree_objects_;  // by tree, newest last
  // Merge bases answered on this handle; commits never change their parents.
  mutable std::map<std::pair<std::string, std::string>, std::optional<std::string>> merge_bases_;
  mutable std::map<std::string, std::vector<std::string>, std::less<>> commit_parents_;
  mutable std::map<std::string, std::string, std::less<>> cloud_references_;
  TempDirectory isolated_;
  SnapshotGitContext context_;
  std::shared_ptr<const SnapshotFormatChecks> checks_;
};

// The lowercase hexadecimal SHA-256 of the binding's compact JSON text.
std::string repository_key(const SnapshotSyncBinding& binding);

// Opens (creating when needed) the repository of `binding` below `root` (an existing real
// folder). The Git program and the owner go to the handle; `checks` are the snapshot format's
// rules for every tree the handle reads or writes.
SnapshotGitResult<std::shared_ptr<LocalSnapshotRepository>> open_account_sync_repository(
    const std::filesystem::path& git_program, platform::ProcessOwner owner,
    const std::filesystem::path& root, const SnapshotSyncBinding& binding,
    std::shared_ptr<const SnapshotFormatChecks> checks);

// The identity rules: not blank (Unicode white space), at most 200 bytes, no "<", ">" or
// control character (U+0000–U+001F, U+007F–U+009F). RepositoryInvalid otherwise.
SnapshotGitResult<void> check_snapshot_identity(std::string_view name, std::string_view email);

struct RepositoryEntryLimits {
  // More entries than this are compacted first.
  std::size_t compact_above = k_repository_compaction_entries;
  // More entries than this after compaction are ResourceLimit.
  std::size_t max_entries = k_repository_max_entries;
};

// The marker and the shape of the repository folder (no Git process, no walk).
SnapshotGitResult<void> check_repository_shape(const std::filesystem::path& directory);

// The shape, the entry walk and Git's own answer that the repository is bare. A walk that passes
// `compact_above` compacts the repository and walks again against `max_entries`.
SnapshotGitResult<void> check_repository_layout(const LocalSnapshotRepository& repository,
                                                const RepositoryEntryLimits& limits = {});

// Packs every loose object, reachable or not (a pinned candidate, an object a failed operation
// wrote), into one new pack and then removes the loose copies that a pack holds; nothing that
// no pack holds is ever removed. Runs under the handle's compaction mutex; the binding's lock,
// held by the handle, keeps other processes out.
SnapshotGitResult<void> compact_snapshot_repository(const LocalSnapshotRepository& repository);

// The folder is real and holds exactly the 24 marker bytes in `snapshot-owner`.
SnapshotGitResult<void> check_snapshot_owner_marker(const std::filesystem::path& directory);

// Walks `objects` and `refs` (refs first) counting every entry; a link anywhere is
// RepositoryInvalid, more than `limit` entries ResourceLimit, a set cancel flag Cancelled.
SnapshotGitResult<void> scan_repository_entries(const std::filesystem::path& directory,
                                                const platform::CancelFlag& cancel,
                                                std::size_t limit = k_repository_max_entries);

// A private file of a repository folder, never read through a link and never created: none
// when it does not exist; a folder, a link or more than 4,194,304 bytes is RepositoryInvalid.
SnapshotGitResult<std::optional<std::string>> read_repository_file(
    const std::filesystem::path& path);

}  // namespace corvane::host_services
