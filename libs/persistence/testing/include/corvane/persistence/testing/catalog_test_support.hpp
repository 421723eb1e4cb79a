// A real store seeded with sources, items, decisions and centers for the catalog tests.
#pragma once

#include <optional>
#include <string>

#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/persistence/testing/journal_test_support.hpp"

namespace corvane::persistence::test_support {

// Seeds rows directly through SQL, past the code under test. Items refer to the source inserted in
// SetUp, and origins and translations refer to ids given to the other helpers, so a test inserts
// those first.
class CatalogTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) "
        "VALUES ('s', 'git', 's', 'n', 'l', 'r', '{}', '{}', 'ready', 1)");
  }

  // The id doubles as name and relative path, so distinct ids give distinct rows. A decision row
  // is written with each item, also for the default "pending".
  void item(const std::string& id, int present = 1, const std::string& decision = "pending") {
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES (?1, 's', 'skill', ?1, ?1, '', '{}', ?2)",
        id, present);
    exec("INSERT INTO decisions VALUES (?1, ?2)", id, decision);
  }
  // The name is stored unchanged as the normalized name too, so pass it in normalized form when a
  // test depends on lookups by that column.
  void center(const std::string& id, const std::string& name, const std::string& hash) {
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES (?1, 'skill', ?2, ?2, ?3)",
        id, name, hash);
  }
  void origin(const std::string& center_id, const std::string& item_id) {
    // Values go in by position, so this depends on the column order of the table.
    exec("INSERT INTO origins VALUES (?1, ?2)", center_id, item_id);
  }
  void confirmed_translation(const std::string& item_id, const std::string& text) {
    // The draft columns are not named and keep their defaults; the row starts at revision 1.
    exec(
        "INSERT INTO candidate_description_translations (item_id, confirmed_text, "
        "confirmed_target_language, confirmed_source_hash, revision) VALUES (?1, ?2, 'en', 'h', 1)",
        item_id, text);
  }

  std::string decision(const std::string& item_id) {
    return text("SELECT decision FROM decisions WHERE item_id = ?1", item_id).value_or("<none>");
  }
  std::string state(const std::string& id) {
    auto row = mutation(id);
    return row ? row->first : "<none>";
  }

  // The first column of the first row as text, or none.
  std::optional<std::string> text(std::string_view sql, const std::string& value) {
    // The guard holds the connection until the function returns, so the query and the reading of
    // its row happen under one lock.
    auto guard = store().lock_connection();
    EXPECT_TRUE(guard.has_value());
    auto row = guard->connection().query_optional(sql, read_first_column<std::string>, value);
    EXPECT_TRUE(row.has_value()) << sql;
    // A failed query and an absent row both give none; the expectation above records the failure.
    return row.value_or(std::nullopt);
  }

  // Every row of the library tables, as one text, to show that a failure changed nothing.
  std::string library_rows() {
    // The prefixes keep rows of different tables apart, and the final sort makes two dumps
    // comparable whatever order the rows were stored in. Take one dump before the failing call and
    // one after, and compare them.
    auto guard = store().lock_connection();
    auto rows = guard->connection().query_all(
        "SELECT 'c:' || id || '/' || normalized_name || '/' || artifact_hash FROM centers "
        "UNION ALL SELECT 'o:' || center_id || '/' || item_id FROM origins "
        "UNION ALL SELECT 'd:' || item_id || '/' || decision FROM decisions "
        "UNION ALL SELECT 'v:' || id FROM content_versions "
        "UNION ALL SELECT 'i:' || center_id || '/' || agent_id || '/' || enabled "
        "FROM agent_skill_intents "
        "UNION ALL SELECT 't:' || center_id || '/' || confirmed_text "
        "FROM center_description_translations "
        "UNION ALL SELECT 'm:' || id || '/' || state FROM mutations ORDER BY 1",
        read_first_column<std::string>);
    EXPECT_TRUE(rows.has_value());
    std::string all;
    for (const auto& row : rows.value_or(std::vector<std::string>{})) all += row + "\n";
    return all;
  }
};

// Builds a skill record in memory and writes nothing to the store; without the last argument it
// has no origin.
inline CenterSnapshot snapshot(std::string id, std::string name, std::string hash,
                               std::optional<std::string> origin = std::nullopt) {
  return CenterSnapshot{std::move(id), ContentKind::skill, std::move(name), std::move(hash),
                        std::move(origin)};
}

}  // namespace corvane::persistence::test_support
