/*
 * Runs real queries on a seeded state database and checks how the row readers turn columns into
 * structs. Readers take columns by position, so the SELECT list of a query must follow the order
 * its reader expects. The query helper locks the shared connection, collects all rows through the
 * reader and releases the lock; run does the same for scripts that alter the seed. One unreadable
 * column makes the whole query fail with its index in the message.
 */
#include "corvane/persistence/db/row_readers.hpp"

#include <gtest/gtest.h>

#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/testing/temp_root.hpp"

namespace corvane::persistence {
namespace row_readers_test {

// Opens the database through open_state_database, so the readers are tested against the
// application's real schema and constraints rather than tables made up for the test.
class RowReadersTest : public test_support::TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    auto opened = open_state_database(root_);
    ASSERT_TRUE(opened.has_value());
    database_ = std::move(*opened);
    // This guard ends with SetUp, so the lock is free again when the test body calls query or run.
    auto guard = database_->lock_connection();
    ASSERT_TRUE(guard.has_value());
    // Parents go in before the rows that name them, because the working connection enforces
    // foreign keys: the source before its item, the centers before origins and managed entries.
    // Some rows are inserted out of order on purpose of the sorting checks, such as m2 before m1
    // and codex before claude.
    ASSERT_TRUE(guard->connection().execute_batch(
        "INSERT INTO sources(id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) VALUES('s1', 'p', 'k', 'Shelf', "
        "'l', 'r', '{}', '{}', 'ready', 1);"
        "INSERT INTO items(id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES('i1', 's1', 'skill', 'Deploy', 'deploy', 'h1', '{}', "
        "1);"
        "INSERT INTO centers VALUES('c1', 'skill', 'Deploy', 'deploy', 'a1');"
        "INSERT INTO centers VALUES('c2', 'skill', 'Build', 'build', 'a2');"
        "INSERT INTO origins VALUES('c1', 'i1');"
        "INSERT INTO managed_entries VALUES('codex', 'deploy', 'c1', '/h/.codex/skills/deploy', "
        "'/store/content/sha256/a1', 'a1', NULL);"
        "INSERT INTO managed_entries VALUES('claude', 'deploy', 'c1', "
        "'/h/.claude/skills/deploy', '/store/content/sha256/a1', 'a1', "
        "'{\"device\":1,\"inode\":2}');"
        "INSERT INTO agent_skill_intents VALUES('c1', 'claude', 1);"
        "INSERT INTO agent_skill_intents VALUES('c1', 'codex', 0);"
        "INSERT INTO mutations VALUES('m2', 'sync_skill', 'committed', '{\"b\":1}');"
        "INSERT INTO mutations VALUES('m1', 'ingest', 'prepared', '{\"a\":1}');"
        "INSERT INTO content_versions VALUES('v1', 'c1', 'a0', 'g1', 'ingest', 10);"
        "INSERT INTO content_versions VALUES('v2', 'c1', 'a1', 'g2', 'sync', 20);"
        "INSERT INTO subagents VALUES('sa', 'Reviewer', 'reviewer', 'd', 'p', 3);"));
  }

  // The rows are fully collected while the guard is held, so the returned result does not depend
  // on the connection once the lock is released. A reader error is handed back for the test to
  // examine.
  template <typename Map>
  auto query(std::string_view sql, Map map) {
    auto guard = database_->lock_connection();
    EXPECT_TRUE(guard.has_value());
    return guard->connection().query_all(sql, map);
  }

  void run(std::string_view sql) {
    auto guard = database_->lock_connection();
    ASSERT_TRUE(guard->connection().execute_batch(sql));
  }

  std::shared_ptr<StateDatabase> database_;
};

TEST_F(RowReadersTest, MapsEachRowInTheQuerysOrder) {
  auto journal =
      query("SELECT id, kind, state, payload FROM mutations ORDER BY id", read_journal_row);
  ASSERT_TRUE(journal.has_value()) << journal.error();
  // m2 was inserted first, so m1 in front shows that the order is that of the query and that the
  // readers leave it alone.
  EXPECT_EQ(*journal, (std::vector<JournalRow>{{"m1", "ingest", "prepared", "{\"a\":1}"},
                                               {"m2", "sync_skill", "committed", "{\"b\":1}"}}));

  auto versions = query(
      "SELECT id, center_id, artifact_hash, git_revision, reason, created_at FROM "
      "content_versions WHERE center_id = 'c1' ORDER BY created_at DESC, id DESC",
      read_content_version_row);
  ASSERT_TRUE(versions.has_value());
  ASSERT_EQ(versions->size(), 2u);
  // The newest version comes first: v2 was created at 20, v1 at 10.
  EXPECT_EQ((*versions)[0], (ContentVersionRow{"v2", "c1", "a1", "g2", "sync", 20}));

  auto subagents = query(
      "SELECT id,name,description,role_prompt,revision FROM subagents ORDER BY normalized_name,id",
      read_subagent_row);
  ASSERT_TRUE(subagents.has_value());
  EXPECT_EQ(*subagents, (std::vector<SubagentRow>{{"sa", "Reviewer", "d", "p", 3}}));

  // Build sorts before Deploy by normalized name. Center c2 has no origin, and min() over no rows
  // is NULL, which becomes nullopt instead of an error.
  auto skills = query(
      "SELECT c.id, c.name, c.artifact_hash, (SELECT min(item_id) FROM origins o WHERE "
      "o.center_id = c.id) FROM centers c WHERE c.kind = 'skill' ORDER BY c.normalized_name, "
      "c.name, c.id",
      read_library_skill_row);
  ASSERT_TRUE(skills.has_value());
  EXPECT_EQ(*skills, (std::vector<LibrarySkillRow>{{"c2", "Build", "a2", std::nullopt},
                                                   {"c1", "Deploy", "a1", "i1"}}));
}

TEST_F(RowReadersTest, AnEmptyResultIsAnEmptyList) {
  auto rows = query("SELECT id, state, payload FROM mutations WHERE kind = 'remove_skill'",
                    read_journal_state_row);
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(rows->empty());
}

TEST_F(RowReadersTest, AnOptionalIdentityMayBeNullButAPathMayNot) {
  constexpr std::string_view sql =
      "SELECT agent_id, entry_path, expected_target_path, entry_identity_json FROM "
      "managed_entries WHERE center_id = 'c1' ORDER BY agent_id";
  auto entries = query(sql, read_managed_entry_row);
  ASSERT_TRUE(entries.has_value()) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  // Sorting by agent puts claude, which has a stored identity, before codex, whose identity is
  // NULL.
  EXPECT_EQ((*entries)[0].entry_identity_json, "{\"device\":1,\"inode\":2}");
  EXPECT_EQ((*entries)[1].agent_id, "codex");
  EXPECT_EQ((*entries)[1].entry_path, std::filesystem::path("/h/.codex/skills/deploy"));
  EXPECT_FALSE((*entries)[1].entry_identity_json.has_value());

  // A literal NULL takes the place of the second column, index 1, while the stored rows stay as
  // they are. The alias keeps the usual column name in the message.
  auto through_null = query(
      "SELECT agent_id, NULL AS entry_path, expected_target_path, entry_identity_json FROM "
      "managed_entries ORDER BY agent_id",
      read_managed_entry_row);
  ASSERT_FALSE(through_null.has_value());
  EXPECT_EQ(through_null.error().text(), "Invalid column type Null at index: 1, name: entry_path");
}

TEST_F(RowReadersTest, AnIntentStoredAsTwoIsEnabledAndOneStoredAsTextFailsTheQuery) {
  constexpr std::string_view sql =
      "SELECT agent_id, enabled FROM agent_skill_intents WHERE center_id='c1' ORDER BY agent_id";
  // The CHECK keeps such values out; a row written by something else could still hold them.
  run("PRAGMA ignore_check_constraints = ON;"
      "UPDATE agent_skill_intents SET enabled = 2 WHERE agent_id = 'claude';"
      "PRAGMA ignore_check_constraints = OFF;");
  // Any non-zero integer reads as true, so a stored 2 gives the same result as 1.
  auto intents = query(sql, read_skill_intent_row);
  ASSERT_TRUE(intents.has_value());
  EXPECT_EQ(*intents, (std::vector<SkillIntentRow>{{"claude", true}, {"codex", false}}));

  // SQLite cannot turn 'yes' into a number, so it stays text whatever type the column declares.
  // The claude row is still readable, yet the query returns only the error.
  run("PRAGMA ignore_check_constraints = ON;"
      "UPDATE agent_skill_intents SET enabled = 'yes' WHERE agent_id = 'codex';"
      "PRAGMA ignore_check_constraints = OFF;");
  auto failed = query(sql, read_skill_intent_row);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "Invalid column type Text at index: 1, name: enabled");
}

TEST_F(RowReadersTest, ANegativeUnsignedColumnFailsWithItsValue) {
  run("PRAGMA ignore_check_constraints = ON; UPDATE subagents SET revision = -4;"
      "PRAGMA ignore_check_constraints = OFF;");
  auto rows = query("SELECT normalized_name,id,revision FROM subagents", read_subagent_key_row);
  ASSERT_FALSE(rows.has_value());
  // Revision is the third column selected, hence index 2. The signed value appears in the message
  // instead of being wrapped to a large unsigned one.
  EXPECT_EQ(rows.error().text(), "Integer -4 out of range at index 2");
}

TEST_F(RowReadersTest, TableInfoOfOriginsGivesItsTwoColumnsInOrder) {
  auto columns = query("PRAGMA table_info(origins)", read_table_info_row);
  ASSERT_TRUE(columns.has_value());
  // The number is the column's place in the primary key, counted from 1; SQLite reports 0 for a
  // column outside the key. This makes the order of a composite key visible: center_id first, then
  // item_id.
  EXPECT_EQ(*columns, (std::vector<TableInfoRow>{{"center_id", 1}, {"item_id", 2}}));
}

TEST_F(RowReadersTest, CountsAndJoinedRowsReadTheirKinds) {
  auto usage =
      query("SELECT agent_id, COUNT(*) FROM managed_entries GROUP BY agent_id ORDER BY agent_id",
            read_agent_usage_row);
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(*usage, (std::vector<AgentUsageRow>{{"claude", 1}, {"codex", 1}}));

  // The reader expects the center's normalized name first and its id last, with the entry's
  // columns in between. Sorting by agent makes index 1 the codex entry.
  auto planned = query(
      "SELECT c.normalized_name,e.agent_id,e.entry_path,e.expected_target_path,"
      "e.expected_artifact_hash,e.entry_identity_json,c.id FROM managed_entries e JOIN centers c "
      "ON c.id=e.center_id ORDER BY e.agent_id,c.normalized_name",
      read_planned_entry_row);
  ASSERT_TRUE(planned.has_value());
  ASSERT_EQ(planned->size(), 2u);
  EXPECT_EQ((*planned)[1].center_id, "c1");
  EXPECT_EQ((*planned)[1].expected_artifact_hash, "a1");

  auto items = query(
      "SELECT i.source_id, i.kind, i.relative_path, i.id, coalesce(t.revision, 0) FROM items i "
      "LEFT JOIN candidate_description_translations t ON t.item_id = i.id",
      read_item_translation_row);
  ASSERT_TRUE(items.has_value());
  // Item i1 has no translation, so the left join supplies NULL and coalesce turns it into revision
  // 0. Without coalesce the reader would be given a NULL where it expects a number.
  EXPECT_EQ(*items, (std::vector<ItemTranslationRow>{{"s1", "skill", "deploy", "i1", 0}}));

  auto ids = query("SELECT id FROM items WHERE source_id='s1' ORDER BY id", read_text_row);
  EXPECT_EQ(ids, (std::vector<std::string>{"i1"}));
}

}  // namespace row_readers_test
}  // namespace corvane::persistence
