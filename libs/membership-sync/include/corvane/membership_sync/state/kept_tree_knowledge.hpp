// What a repository handle learned of a few snapshot commits, kept beside the repository so that
// the handle opened for the next operation starts from it: each commit's tree, that tree's
// content and projection digests and reference verdict, and the ids of the trees below its root.
// Without it every handle reads the account head's whole tree again, validates and digests it,
// before a pass that changed one file can write anything.
//
// The record is `account-sync/<key>.known-trees`, beside the repository `<key>.git`. It is only
// ever a cache: a record that is missing, damaged, truncated, of another format or of another
// repository is ignored and replaced by the next one kept, and nothing of it is taken before
// Git confirms it (one `cat-file --batch-check`: each commit is a commit of the recorded tree,
// and every recorded tree is present, which holds what is below it as for Git's own index); what
// Git does not confirm is recomputed as without a record. The digests and the verdicts are the
// content's own (a tree id names its files exactly), so they hold for as long as the record's
// format says they were worked out by these rules.
//
// Called by the synchronization pass with the handle it was given, which holds the binding's
// lock, so no other writer of the record runs meanwhile. Blocks its thread; a store other than
// the local snapshot repository keeps nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/host_services/snapshot_git/snapshot_git_store.hpp"
#include "corvane/snapshot_format/snapshot_files.hpp"

namespace corvane::host_services {
class LocalSnapshotRepository;
}

namespace corvane::membership_sync {

inline constexpr std::string_view k_kept_knowledge_suffix = ".known-trees";
// Commits kept in one record, and its size (the repository's own file limit).
inline constexpr std::size_t k_kept_knowledge_commits = 4;
inline constexpr std::size_t k_kept_knowledge_bytes = 4'194'304;

// One commit of a record. `objects` are the ids of every tree below the root tree.
struct KeptSnapshotCommit {
  std::string revision;
  std::string tree;
  host_services::SnapshotTreeFacts facts;
  std::vector<std::string> objects;
};

// The record of `repository`: beside its folder, named after it.
std::filesystem::path kept_knowledge_path(const host_services::LocalSnapshotRepository& repository);

// The record's bytes for the repository named `repository_key` (its folder's name), and back;
// none for anything but a whole record of that repository in this format.
std::string encode_kept_knowledge(std::string_view repository_key,
                                  std::span<const KeptSnapshotCommit> commits);
std::optional<std::vector<KeptSnapshotCommit>> decode_kept_knowledge(
    std::string_view bytes, std::string_view repository_key);

// Gives the handle behind `store` what its record holds and Git confirms: the commits' trees as
// valid snapshots, their trees as present, their trees' facts. The number of commits taken
// (none when nothing is recorded, or what is recorded is already known to the handle).
std::size_t restore_kept_knowledge(host_services::SnapshotGitStore& store);

// Replaces the record with what the handle knows of `revisions`, each given with its files
// (for the tree ids when the handle does not keep them): those the handle knows whole as valid
// snapshots. A failure to write leaves the old record or none, which only costs the next
// operation time.
void keep_tree_knowledge(
    const host_services::SnapshotGitStore& store,
    std::span<const std::pair<std::string, const snapshot_format::SnapshotFiles*>> revisions);

}  // namespace corvane::membership_sync
