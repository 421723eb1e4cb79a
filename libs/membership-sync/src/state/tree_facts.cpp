#include "corvane/membership_sync/state/tree_facts.hpp"

#include "corvane/base/shared_work.hpp"
#include "corvane/base/try.hpp"
#include "corvane/host_services/snapshot_git/store_operations.hpp"
#include "corvane/membership_sync/relations/snapshot_relations.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "merge/tree_merge.hpp"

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

namespace {

// Whether `canonical`, the encoding of the model of the files' checking view (no skill content
// bytes), is that view of `files`. Encoding writes the content files verbatim and nothing it
// writes depends on their bytes, so the encoding of the files' own model is then the files
// themselves.
bool is_canonical_view(const snapshot_format::SnapshotFiles& canonical,
                       const snapshot_format::SnapshotFiles& files) {
  if (canonical.size() != files.size()) return false;
  auto encoded = canonical.begin();
  for (const auto& [path, file] : files) {
    if (encoded->first != path || encoded->second.executable != file.executable) return false;
    if (detail::in_skill_content(path) ? !encoded->second.bytes.empty()
                                       : encoded->second.bytes != file.bytes) {
      return false;
    }
    ++encoded;
  }
  return true;
}

// Libraries of at least this many files have their content digest taken beside the checks.
constexpr std::size_t k_digest_beside_files = 256;

// What the checks find of local files that decode: whether their references are clean, whether
// they are in their canonical form (then their content digest is their projection as well), and
// otherwise their projection digest (none when it cannot be worked out; a failure there is
// computed again where the digest is asked for, and reported there).
struct LocalFileChecks {
  bool references_clean = false;
  bool canonical = false;
  std::optional<std::string> projection_digest;
};

snapshot_format::FormatResult<LocalFileChecks> check_local_files(
    const snapshot_format::SnapshotFiles& files) {
  // Decoding and validation read no content bytes, so the view gives the files' own verdict.
  const snapshot_format::PortableSnapshot snapshot = CORVANE_TRY(snapshot_format::decode_snapshot(
      detail::checking_view(files, [](std::string_view) { return false; })));
  LocalFileChecks checks;
  // The reference check of a map that validates: the relations it finds, none when they cannot
  // be worked out.
  auto relations = snapshot_relations_of(snapshot, files);
  checks.references_clean = !relations || relations->empty();
  if (auto canonical = snapshot_format::encode_snapshot(snapshot);
      canonical && is_canonical_view(*canonical, files)) {
    checks.canonical = true;
  } else if (auto projection = snapshot_format::decode_snapshot_map(files)) {
    checks.projection_digest = std::move(*projection);
  }
  return checks;
}

}  // namespace

snapshot_format::FormatResult<void> check_local_tree(const host_services::SnapshotGitStore& store,
                                                     const host_services::SnapshotTreePlan& plan) {
  if (plan.tree() && store.known_tree_facts(*plan.tree()).projection_digest) return {};
  const snapshot_format::SnapshotFiles& files = plan.files();
  // The content digest reads every byte and the checks almost none, so a large library's digest
  // is taken on a thread of its own meanwhile, with the limits check the commit of the files
  // makes first. The digest serves when the files prove canonical.
  const bool beside = plan.tree() && files.size() >= k_digest_beside_files;
  std::optional<std::string> digest;
  snapshot_format::FormatResult<LocalFileChecks> checks;
  base::run_on_threads(beside ? 2 : 1, [&](bool calling) {
    if (calling) {
      checks = check_local_files(files);
    } else {
      digest = snapshot_format::snapshot_digest(files);
      store.check_plan_limits(plan);
    }
  });
  LocalFileChecks found = CORVANE_TRY(std::move(checks));
  if (!plan.tree()) return {};
  host_services::SnapshotTreeFacts facts;
  facts.references_clean = found.references_clean;
  if (found.canonical) {
    facts.snapshot_digest = digest ? std::move(*digest) : snapshot_format::snapshot_digest(files);
    facts.projection_digest = facts.snapshot_digest;
  } else {
    facts.projection_digest = std::move(found.projection_digest);
  }
  store.remember_tree_facts(*plan.tree(), facts);
  return {};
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
