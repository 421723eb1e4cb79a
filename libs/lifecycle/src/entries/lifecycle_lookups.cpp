#include "corvane/lifecycle/entries/lifecycle_lookups.hpp"

#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::lifecycle {

persistence::DbResult<std::optional<std::string>> query_skill_name_owner(
    persistence::Connection& connection, std::string_view name_key) {
  return connection.query_optional(
      "SELECT id FROM centers WHERE kind = 'skill' AND normalized_name = ?1",
      persistence::read_first_column<std::string>, name_key);
}

persistence::DbResult<std::uint64_t> query_artifact_center_count(
    persistence::Connection& connection, std::string_view artifact_hash) {
  return connection.query_row("SELECT COUNT(*) FROM centers WHERE artifact_hash = ?1",
                              persistence::read_first_column<std::uint64_t>, artifact_hash);
}

persistence::DbResult<std::optional<std::string>> query_candidate_content_hash(
    persistence::Connection& connection, std::string_view item_id) {
  return connection.query_optional(
      "SELECT i.content_hash FROM items i JOIN sources s ON s.id = i.source_id "
      "WHERE i.id = ?1 AND i.present = 1 AND s.present = 1",
      persistence::read_first_column<std::string>, item_id);
}

persistence::DbResult<std::optional<ManagedSkillCenter>> query_managed_skill_center(
    persistence::Connection& connection, std::string_view center_id) {
  return connection.query_optional(
      "SELECT id, name, artifact_hash FROM centers WHERE id = ?1 AND kind = 'skill'",
      [](const persistence::Row& row) -> persistence::DbResult<ManagedSkillCenter> {
        auto [id, name, hash] =
            CORVANE_TRY((persistence::read_columns<std::string, std::string, std::string>(row)));
        return ManagedSkillCenter{std::move(id), std::move(name), std::move(hash)};
      },
      center_id);
}

persistence::DbResult<std::optional<CenterOriginSource>> query_center_origin_source(
    persistence::Connection& connection, std::string_view center_id) {
  return connection.query_optional(
      "SELECT s.id, i.id FROM origins o JOIN items i ON i.id = o.item_id "
      "JOIN sources s ON s.id = i.source_id WHERE o.center_id = ?1",
      [](const persistence::Row& row) -> persistence::DbResult<CenterOriginSource> {
        auto [source, item] =
            CORVANE_TRY((persistence::read_columns<std::string, std::string>(row)));
        return CenterOriginSource{std::move(source), std::move(item)};
      },
      center_id);
}

persistence::DbResult<std::uint64_t> query_version_count(persistence::Connection& connection,
                                                         std::string_view center_id) {
  return connection.query_row("SELECT COUNT(*) FROM content_versions WHERE center_id = ?1",
                              persistence::read_first_column<std::uint64_t>, center_id);
}

persistence::DbResult<std::optional<std::string>> query_version_artifact(
    persistence::Connection& connection, std::string_view version_id, std::string_view center_id) {
  return connection.query_optional(
      "SELECT artifact_hash FROM content_versions WHERE id = ?1 AND center_id = ?2",
      persistence::read_first_column<std::string>, version_id, center_id);
}

persistence::DbResult<bool> query_version_exists(persistence::Connection& connection,
                                                 std::string_view center_id,
                                                 std::string_view artifact_hash) {
  return connection.query_row(
      "SELECT EXISTS(SELECT 1 FROM content_versions WHERE center_id = ?1 AND artifact_hash = ?2)",
      persistence::read_first_column<bool>, center_id, artifact_hash);
}

persistence::DbResult<bool> query_content_baseline(persistence::Connection& connection,
                                                   std::string_view center_id) {
  return connection.query_row("SELECT EXISTS(SELECT 1 FROM content_versions WHERE center_id = ?1)",
                              persistence::read_first_column<bool>, center_id);
}

persistence::DbResult<std::optional<ConflictSourceItem>> query_conflict_source_item(
    persistence::Connection& connection, std::string_view item_id) {
  return connection.query_optional(
      "SELECT s.revision, s.locator, s.metadata_json, i.relative_path, (i.present AND s.present) "
      "FROM items i JOIN sources s ON s.id = i.source_id WHERE i.id = ?1",
      [](const persistence::Row& row) -> persistence::DbResult<ConflictSourceItem> {
        auto [revision, locator, metadata, relative, present] = CORVANE_TRY(
            (persistence::read_columns<std::string, std::string, std::string, std::string, bool>(
                row)));
        return ConflictSourceItem{std::move(revision), std::move(locator), std::move(metadata),
                                  std::move(relative), present};
      },
      item_id);
}

persistence::DbResult<std::optional<std::string>> query_original_record(
    persistence::Connection& connection, std::string_view original_id) {
  return connection.query_optional("SELECT record_json FROM agent_original_contents WHERE id = ?1",
                                   persistence::read_first_column<std::string>, original_id);
}

persistence::DbResult<std::optional<ManagedEntryLookup>> query_managed_entry(
    persistence::Connection& connection, std::string_view agent_id, std::string_view entry_name) {
  return connection.query_optional(
      "SELECT center_id, entry_path, expected_target_path, entry_identity_json "
      "FROM managed_entries WHERE agent_id = ?1 AND entry_name = ?2",
      [](const persistence::Row& row) -> persistence::DbResult<ManagedEntryLookup> {
        auto [center, entry, target, identity] =
            CORVANE_TRY((persistence::read_columns<std::string, std::string, std::string,
                                                   std::optional<std::string>>(row)));
        return ManagedEntryLookup{std::move(center), std::move(entry), std::move(target),
                                  std::move(identity)};
      },
      agent_id, entry_name);
}

persistence::DbResult<std::vector<persistence::ManagedEntryPathsRow>> query_center_entries(
    persistence::Connection& connection, std::string_view center_id) {
  return connection.query_all(
      "SELECT entry_path, expected_target_path, entry_identity_json FROM managed_entries "
      "WHERE center_id = ?1 ORDER BY agent_id",
      persistence::read_managed_entry_paths_row, center_id);
}

bool paths_eq(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.native() == b.native()) return true;
  return path_components_eq(platform::path_components(a.native()),
                            platform::path_components(b.native()));
}

bool path_components_eq(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a == b;
}

bool path_lists_eq(const std::vector<std::filesystem::path>& a,
                   const std::vector<std::filesystem::path>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t index = 0; index < a.size(); ++index) {
    if (!paths_eq(a[index], b[index])) return false;
  }
  return true;
}

}  // namespace corvane::lifecycle
