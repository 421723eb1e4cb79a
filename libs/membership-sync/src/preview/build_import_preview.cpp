/*
 * Compares a local and a target account snapshot and builds the preview of importing the target.
 * Differences come from walking the sorted maps of both snapshots, while file counts, byte totals
 * and digests come from summarising each encoded tree. One overload summarises both trees, on two
 * threads when both are large; the other takes the target's summary from the caller. Both end in
 * preview_of, which puts the changes and summaries together.
 */
#include "corvane/membership_sync/preview/build_import_preview.hpp"

#include <limits>
#include <map>
#include <string>

#include "corvane/base/shared_work.hpp"
#include "corvane/base/try.hpp"
#include "corvane/lifecycle/imports/snapshot_import_content.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"

namespace corvane::membership_sync {
namespace {

namespace sf = snapshot_format;

// Appends one change per key that differs between the two maps, visiting the keys of both in
// ascending byte order.
template <typename Entry, typename Equal, typename Name>
void append_map_changes(std::vector<SnapshotImportChange>& changes, SnapshotImportKind kind,
                        const std::map<std::string, Entry>& local,
                        const std::map<std::string, Entry>& target, Equal equal, Name name) {
  // One pass over two sorted maps. With local keys a and c and target keys b and c, it gives
  // remove a, then add b, then compares c once and reports a replace only if its entries differ.
  auto l = local.begin();
  auto t = target.begin();
  while (l != local.end() || t != target.end()) {
    // The end checks stand before the key comparison so that a finished iterator is never
    // dereferenced. Once the target is used up, every remaining local key is a removal; the next
    // branch mirrors this for additions.
    if (t == target.end() || (l != local.end() && l->first < t->first)) {
      changes.push_back(
          {kind, l->first, SnapshotImportAction::remove, name(l->first, l->second), std::nullopt});
      ++l;
    } else if (l == local.end() || t->first < l->first) {
      changes.push_back(
          {kind, t->first, SnapshotImportAction::add, std::nullopt, name(t->first, t->second)});
      ++t;
    } else {
      if (!equal(l->second, t->second)) {
        changes.push_back({kind, l->first, SnapshotImportAction::replace, name(l->first, l->second),
                           name(t->first, t->second)});
      }
      ++l;
      ++t;
    }
  }
}

// A source's configuration is a JSON object whose member order carries no meaning.
bool same_source(const sf::PortableSource& a, const sf::PortableSource& b) {
  // Only the configuration is compared as JSON, so {"a":1,"b":2} and {"b":2,"a":1} count as the
  // same source. The other fields must be equal as they stand.
  return a.object.configuration_version == b.object.configuration_version &&
         a.object.provider_id == b.object.provider_id && a.object.name == b.object.name &&
         a.object.locator == b.object.locator &&
         json::equivalent(json::Value(a.object.configuration),
                          json::Value(b.object.configuration)) &&
         a.candidates == b.candidates;
}

std::vector<SnapshotImportChange> import_changes(const sf::AccountSnapshot& local,
                                                 const sf::AccountSnapshot& target) {
  // The order is fixed: preferences, agent configurations, skills, subagents, sources, and by key
  // within each map. The list is encoded in this order into the confirmation document, so
  // reordering these steps changes the digest for the same two snapshots.
  std::vector<SnapshotImportChange> changes;
  // Preferences are compared as a whole and exist on both sides, so the only possible action is
  // replace, with a fixed key and no names.
  if (local.preferences != target.preferences) {
    changes.push_back({SnapshotImportKind::preferences, std::string(k_preferences_change_key),
                       SnapshotImportAction::replace, std::nullopt, std::nullopt});
  }
  const auto equal = [](const auto& a, const auto& b) { return a == b; };
  append_map_changes(
      changes, SnapshotImportKind::agent_configuration, local.agents, target.agents, equal,
      [](const std::string& agent_id, const sf::PortableAgentSettings&) { return agent_id; });
  append_map_changes(
      changes, SnapshotImportKind::skill, local.skills, target.skills, equal,
      [](const std::string&, const sf::PortableSkill& skill) { return skill.object.name; });
  append_map_changes(changes, SnapshotImportKind::subagent, local.subagents, target.subagents,
                     equal, [](const std::string&, const sf::PortableSubagent& subagent) {
                       return subagent.object.name;
                     });
  append_map_changes(
      changes, SnapshotImportKind::source, local.sources, target.sources, same_source,
      [](const std::string&, const sf::PortableSource& source) { return source.object.name; });
  return changes;
}

// The tree is encoded without the skills' content, whose bytes are digested and counted where
// the model holds them: a library is never copied whole.
sf::FormatResult<SnapshotTreeSummary> summarize_tree(const sf::AccountSnapshot& snapshot) {
  const lifecycle::ModelTree tree = CORVANE_TRY(lifecycle::ModelTree::of(snapshot));
  SnapshotTreeSummary summary;
  for (auto entry = tree.files().begin(); entry != tree.files().end(); ++entry) {
    const std::uint64_t size = tree.file(entry).bytes.size();
    // Tests the room left before adding, because an unsigned sum would wrap around unnoticed. If
    // the total is 10 below the maximum, a file of 10 bytes still fits and one of 11 is refused.
    if (size > std::numeric_limits<std::uint64_t>::max() - summary.bytes) {
      return sf::invalid_snapshot(k_snapshot_size_overflow);
    }
    summary.bytes += size;
  }
  summary.files = tree.files().size();
  summary.digest = tree.digest();
  return summary;
}

// source_problems is not filled here, since comparing two snapshots does not tell whether a source
// can be restored.
SnapshotImportPreview preview_of(const sf::AccountSnapshot& local,
                                 const sf::AccountSnapshot& target,
                                 const SnapshotTreeSummary& local_tree,
                                 const SnapshotTreeSummary& target_tree) {
  SnapshotImportPreview preview;
  preview.changes = import_changes(local, target);
  preview.target_files = target_tree.files;
  preview.target_bytes = target_tree.bytes;
  preview.local_digest = local_tree.digest;
  preview.target_digest = target_tree.digest;
  return preview;
}

// Each tree's digest is one stream; two libraries of some size are digested side by side.
constexpr std::size_t k_files_side_by_side = 256;

}  // namespace

// Uses two threads only when both snapshots reach the threshold. With 300 and 200 content files
// the work runs in sequence, because the smaller side is below 256.
sf::FormatResult<SnapshotImportPreview> build_import_preview(const sf::AccountSnapshot& local,
                                                             const sf::AccountSnapshot& target) {
  sf::FormatResult<SnapshotTreeSummary> local_summary;
  sf::FormatResult<SnapshotTreeSummary> target_summary;
  const bool side_by_side = lifecycle::snapshot_content_files(local) >= k_files_side_by_side &&
                            lifecycle::snapshot_content_files(target) >= k_files_side_by_side;
  if (side_by_side) {
    // Each thread writes only its own result variable, so no lock is needed; the results are read
    // after this call has returned.
    base::run_on_threads(2, [&](bool calling) {
      if (calling) {
        target_summary = summarize_tree(target);
      } else {
        local_summary = summarize_tree(local);
      }
    });
  } else {
    local_summary = summarize_tree(local);
    // A failed local summary makes the target's work pointless. target_summary then keeps its
    // default value, which is never used because the local error is returned first.
    if (local_summary) target_summary = summarize_tree(target);
  }
  // The local tree's fault is the one told when both have one.
  const SnapshotTreeSummary local_tree = CORVANE_TRY(std::move(local_summary));
  const SnapshotTreeSummary target_tree = CORVANE_TRY(std::move(target_summary));
  return preview_of(local, target, local_tree, target_tree);
}

// The known summary is copied into the preview without being checked against target, so it must
// have been made from this same snapshot. Only the local tree is encoded and digested here.
sf::FormatResult<SnapshotImportPreview> build_import_preview(const sf::AccountSnapshot& local,
                                                             const sf::AccountSnapshot& target,
                                                             const SnapshotTreeSummary& known) {
  const SnapshotTreeSummary local_tree = CORVANE_TRY(summarize_tree(local));
  return preview_of(local, target, local_tree, known);
}

}  // namespace corvane::membership_sync
