/*
 * Runs the catalog's SQL lookups and turns their rows and failures into the library's types. The
 * lookups that take a Connection open no transaction of their own, so inside a caller's
 * transaction they see its uncommitted writes. The center lookups select the same five columns in
 * one order, which read_center_row reads by position. A removal's skill intents travel through the
 * journal: serialize_removal_journal stores them beside the removal, and restore_skill_intents
 * reads them back when a committed removal is rolled back.
 */
#include "corvane/persistence/catalog/catalog_lookups.hpp"

#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/persistence/records/removal_journal.hpp"

namespace corvane::persistence {
namespace {

using content_contracts::LibraryError;

// The order is a contract with read_center_row, which reads positions 0 to 4. Each statement built
// on this must join origins under the alias o, and the trailing space lets that join be appended
// directly.
constexpr std::string_view center_columns =
    "SELECT c.id, c.kind, c.name, c.artifact_hash, o.item_id FROM centers c ";

}  // namespace

LibraryError sqlite_error_to_library_error(const DatabaseError& error) {
  return LibraryError::repository(error.text());
}

LibraryError json_error_to_library_error(const json::Error& error) {
  return LibraryError::repository(error.to_string());
}

std::string library_error_text(const LibraryError& error) { return error.message(); }

std::string sqlite_error_text(const DatabaseError& error) { return error.text(); }

// A center without intents gives an empty result, not an error.
DbResult<SkillIntents> query_skill_intents(Connection& connection, std::string_view center_id) {
  auto rows = CORVANE_TRY(connection.query_all(
      "SELECT agent_id, enabled FROM agent_skill_intents WHERE center_id=?1 ORDER BY agent_id",
      read_columns_at<std::string, bool>(0, 1), center_id));
  SkillIntents intents;
  for (auto& [agent_id, enabled] : rows) intents.emplace(std::move(agent_id), enabled);
  return intents;
}

LibraryResult<std::string> serialize_removal_journal(Connection& connection,
                                                     const PreparedRemoval& removal) {
  RemovalJournal journal{removal, {}};
  // Only a removal that carries its center has an id to look intents up by; without one the
  // journal is stored with none.
  if (removal.center) {
    journal.skill_intents =
        CORVANE_TRY(catalog_statement(query_skill_intents(connection, removal.center->id)));
  }
  return catalog_record(encode_stored_record(journal));
}

LibraryResult<void> restore_skill_intents(Connection& connection, std::string_view payload,
                                          std::string_view center_id) {
  // The payload is the whole journal record; roll_back_managed_removal decodes the same text as a
  // PreparedRemoval to get the center, so it must stay readable as both.
  const auto journal = CORVANE_TRY(catalog_record(decode_stored_record<RemovalJournal>(payload)));
  for (const auto& [agent_id, enabled] : journal.skill_intents) {
    // The journal wins over a row that is already there: if it holds enabled = false for an agent
    // and the table says true, the row becomes false. Rows of agents the journal does not name are
    // left alone.
    CORVANE_TRY(catalog_statement(
        connection.execute("INSERT INTO agent_skill_intents(center_id, agent_id, enabled) "
                           "VALUES (?1, ?2, ?3) ON CONFLICT(center_id, agent_id) "
                           "DO UPDATE SET enabled = excluded.enabled",
                           center_id, agent_id, enabled)));
  }
  return {};
}

LibraryResult<bool> artifact_hash_referenced(const StateStore& store,
                                             std::string_view artifact_hash) {
  return with_connection<LibraryFamily>(
      store.database(), [&](Connection& c) -> LibraryResult<bool> {
        // One match in any of the four tables is enough, so an old version keeps a hash referenced
        // after its center has moved on. EXISTS yields 0 or 1, so there is a row to read even when
        // nothing matches.
        return catalog_statement(c.query_row(
            "SELECT EXISTS(SELECT 1 FROM centers WHERE artifact_hash = ?1) "
            "OR EXISTS(SELECT 1 FROM content_versions WHERE artifact_hash = ?1) "
            "OR EXISTS(SELECT 1 FROM agent_applications WHERE applied_artifact_hash = ?1) "
            "OR EXISTS(SELECT 1 FROM managed_entries WHERE expected_artifact_hash = ?1)",
            read_first_column<bool>, artifact_hash));
      });
}

DbResult<CenterSnapshot> read_center_row(const Row& row) {
  auto id = CORVANE_TRY(row.text(0));
  auto kind = CORVANE_TRY(row.text(1));
  // The snapshot below is built with the skill kind, so a row of another kind fails the query
  // instead of being passed off as a skill.
  if (kind != stored_name(ContentKind::skill)) {
    return std::unexpected(DatabaseError::invalid_query());
  }
  auto name = CORVANE_TRY(row.text(2));
  auto artifact_hash = CORVANE_TRY(row.text(3));
  // Null when a left join found no origin for the center.
  auto origin_item_id = CORVANE_TRY(row.optional_text(4));
  return CenterSnapshot{std::move(id), ContentKind::skill, std::move(name),
                        std::move(artifact_hash), std::move(origin_item_id)};
}

DbResult<std::optional<CenterSnapshot>> query_center_by_name_key(Connection& connection,
                                                                 std::string_view name_key) {
  // The kind is written into the text, not bound: the skills' name index covers skills only,
  // and a bound kind makes SQLite plan the statement afresh on every run to see whether that
  // index applies.
  static const std::string sql = std::string(center_columns) +
                                 "LEFT JOIN origins o ON o.center_id = c.id "
                                 "WHERE c.kind = '" +
                                 std::string(stored_name(ContentKind::skill)) +
                                 "' AND c.normalized_name = ?1 ORDER BY o.item_id LIMIT 1";
  // The key is compared as it stands, so it must already be normalized the way the stored
  // normalized_name was. With origins "b" and "a" the snapshot names "a"; a skill without origins
  // is still found, with no item id.
  return connection.query_optional(sql, read_center_row, name_key);
}

DbResult<std::optional<CenterSnapshot>> query_centers_of_item(Connection& connection,
                                                              std::string_view item_id) {
  // The inner join means an item that is no center's origin gives no value, and a snapshot found
  // here names the item asked for.
  static const std::string sql =
      std::string(center_columns) + "JOIN origins o ON o.center_id = c.id WHERE o.item_id = ?1";
  return connection.query_optional(sql, read_center_row, item_id);
}

// Reports the origin with the smallest item id, which need not be the one just linked: linking "b"
// to a center that already has "a" returns "a". link_item_to_skill_center checks that the center
// exists before it asks.
DbResult<CenterSnapshot> query_linked_center(Connection& connection, std::string_view center_id) {
  static const std::string sql = std::string(center_columns) +
                                 "LEFT JOIN origins o ON o.center_id = c.id WHERE c.id = ?1 "
                                 "ORDER BY o.item_id LIMIT 1";
  return connection.query_row(sql, read_center_row, center_id);
}

DbResult<std::optional<CenterSnapshot>> query_center_with_origin(Connection& connection,
                                                                 std::string_view center_id) {
  // No value means the center itself is missing; a center without origins is still returned, with
  // a null item id.
  return connection.query_optional(
      "SELECT centers.id, centers.kind, centers.name, centers.artifact_hash, origins.item_id "
      "FROM centers LEFT JOIN origins ON origins.center_id = centers.id WHERE centers.id = ?1",
      read_center_row, center_id);
}

DbResult<std::optional<AgentApplicationRow>> query_agent_application(Connection& connection,
                                                                     std::string_view center_id,
                                                                     std::string_view agent_id) {
  auto row = CORVANE_TRY(connection.query_optional(
      "SELECT center_id, agent_id, applied_artifact_hash FROM agent_applications "
      "WHERE center_id = ?1 AND agent_id = ?2",
      read_columns_at<std::string, std::string, std::string>(0, 1, 2), center_id, agent_id));
  if (!row) return std::nullopt;
  auto& [center, agent, hash] = *row;
  return AgentApplicationRow{std::move(center), std::move(agent), std::move(hash)};
}

DbResult<std::optional<OriginPair>> query_item_origin(Connection& connection,
                                                      std::string_view item_id) {
  auto row = CORVANE_TRY(
      connection.query_optional("SELECT center_id, item_id FROM origins WHERE item_id = ?1",
                                read_columns_at<std::string, std::string>(0, 1), item_id));
  if (!row) return std::nullopt;
  return OriginPair{std::move(std::get<0>(*row)), std::move(std::get<1>(*row))};
}

// Yields the artifact hash only when the item is its center's sole origin and no other center
// holds the same hash. With two origins, or two centers on one hash, a count is 2 and the CASE
// falls through to null. Unlike artifact_hash_referenced, it does not look at versions or
// applications.
DbResult<std::optional<std::string>> query_removal_candidates(Connection& connection,
                                                              std::string_view item_id) {
  auto hash = CORVANE_TRY(connection.query_optional(
      "SELECT CASE WHEN (SELECT COUNT(*) FROM origins x WHERE x.center_id = c.id) = 1 "
      "AND (SELECT COUNT(*) FROM centers y WHERE y.artifact_hash = c.artifact_hash) = 1 "
      "THEN c.artifact_hash END FROM centers c JOIN origins o ON o.center_id = c.id "
      "WHERE o.item_id = ?1",
      read_first_column<std::optional<std::string>>, item_id));
  // Two absences become one here: no center for the item leaves the outer optional empty, while a
  // failed CASE leaves the inner one empty.
  if (!hash) return std::nullopt;
  return *hash;
}

// An unknown center counts as 0, the same as one without origins, because COUNT gives a row either
// way.
DbResult<std::uint64_t> query_origin_count(Connection& connection, std::string_view center_id) {
  return connection.query_row("SELECT COUNT(*) FROM origins WHERE center_id = ?1",
                              read_first_column<std::uint64_t>, center_id);
}

DbResult<std::optional<std::string>> query_center_description(Connection& connection,
                                                              std::string_view center_id) {
  return connection.query_optional(
      "SELECT confirmed_text FROM center_description_translations WHERE center_id = ?1",
      read_first_column<std::string>, center_id);
}

}  // namespace corvane::persistence
