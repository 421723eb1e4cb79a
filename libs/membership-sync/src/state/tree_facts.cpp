#include "corvane/membership_sync/state/tree_facts.hpp"

#include "corvane/base/try.hpp"
#include "corvane/host_services/snapshot_git/store_operations.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync {

std::string tree_content_digest(const host_services::SnapshotGitStore& store,
                                std::string_view revision,
                                const snapshot_format::SnapshotFiles& files) {
  const std::optional<std::string> tree = store.known_snapshot_tree(revision);
  if (tree) {
    if (auto known = store.known_tree_facts(*tree).snapshot_digest) return *known;
  }
  std::string digest = snapshot_format::snapshot_digest(files);
  if (tree) {
    host_services::SnapshotTreeFacts facts;
    facts.snapshot_digest = digest;
    store.remember_tree_facts(*tree, facts);
  }
  return digest;
}

snapshot_format::FormatResult<std::string> tree_projection_digest(
    const host_services::SnapshotGitStore& store, std::string_view revision,
    const snapshot_format::SnapshotFiles& files) {
  const std::optional<std::string> tree = store.known_snapshot_tree(revision);
  if (tree) {
    if (auto known = store.known_tree_facts(*tree).projection_digest) return *known;
  }
  // A failure is computed again each time: it is rare and says the same.
  std::string digest = CORVANE_TRY(snapshot_format::decode_snapshot_map(files));
  if (tree) {
    host_services::SnapshotTreeFacts facts;
    facts.projection_digest = digest;
    store.remember_tree_facts(*tree, facts);
  }
  return digest;
}

snapshot_format::FormatResult<void> check_tree_decodes(
    const host_services::SnapshotGitStore& store, std::string_view revision,
    const snapshot_format::SnapshotFiles& files) {
  if (auto tree = store.known_snapshot_tree(revision)) {
    if (store.known_tree_facts(*tree).projection_digest) return {};
  }
  return snapshot_format::check_snapshot_files(files);
}

std::optional<std::string> tree_of(const host_services::SnapshotGitStore& store,
                                   std::string_view revision,
                                   const snapshot_format::SnapshotFiles& files) {
  if (auto tree = store.known_snapshot_tree(revision)) return tree;
  return host_services::snapshot_tree_id(files);
}

SnapshotMergeSide merge_side_of(const host_services::SnapshotGitStore& store,
                                std::string_view revision,
                                const snapshot_format::SnapshotFiles& files) {
  SnapshotMergeSide side{&files, store.known_snapshot_tree(revision)};
  if (side.tree) {
    const host_services::SnapshotTreeFacts facts = store.known_tree_facts(*side.tree);
    side.decodes = facts.projection_digest.has_value();
    side.references_clean = facts.references_clean;
    side.directories = store.known_directory_ids(revision);
  }
  return side;
}

}  // namespace corvane::membership_sync
