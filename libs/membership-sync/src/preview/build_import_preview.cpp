#include "corvane/membership_sync/preview/build_import_preview.hpp"

#include <limits>
#include <map>
#include <string>

#include "corvane/base/try.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync {
namespace {

namespace sf = snapshot_format;

// Appends one change per key that differs between the two maps, visiting the keys of both in
// ascending byte order.
template <typename Entry, typename Equal, typename Name>
void append_map_changes(std::vector<SnapshotImportChange>& changes, SnapshotImportKind kind,
                        const std::map<std::string, Entry>& local,
                        const std::map<std::string, Entry>& target, Equal equal, Name name) {
  auto l = local.begin();
  auto t = target.begin();
  while (l != local.end() || t != target.end()) {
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
  return a.object.configuration_version == b.object.configuration_version &&
         a.object.provider_id == b.object.provider_id && a.object.name == b.object.name &&
         a.object.locator == b.object.locator &&
         json::equivalent(json::Value(a.object.configuration),
                          json::Value(b.object.configuration)) &&
         a.candidates == b.candidates;
}

std::vector<SnapshotImportChange> import_changes(const sf::AccountSnapshot& local,
                                                 const sf::AccountSnapshot& target) {
  std::vector<SnapshotImportChange> changes;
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

}  // namespace

sf::FormatResult<SnapshotImportPreview> build_import_preview(const sf::AccountSnapshot& local,
                                                             const sf::AccountSnapshot& target) {
  const sf::SnapshotFiles local_files = CORVANE_TRY(sf::encode_snapshot(local));
  const sf::SnapshotFiles target_files = CORVANE_TRY(sf::encode_snapshot(target));

  SnapshotImportPreview preview;
  preview.changes = import_changes(local, target);
  preview.target_files = target_files.size();
  for (const auto& [path, file] : target_files) {
    if (file.bytes.size() > std::numeric_limits<std::uint64_t>::max() - preview.target_bytes) {
      return sf::invalid_snapshot(k_snapshot_size_overflow);
    }
    preview.target_bytes += file.bytes.size();
  }
  preview.local_digest = sf::snapshot_digest(local_files);
  preview.target_digest = sf::snapshot_digest(target_files);
  return preview;
}

}  // namespace corvane::membership_sync
