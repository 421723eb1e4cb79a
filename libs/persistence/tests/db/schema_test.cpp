/*
 * Checks how a state database is created, opened again and refused, and which rows its constraints
 * let in. Most tests prepare files under a temporary root, call open_state_database and then look
 * at the result through a separate connection or the locked working one. Two tables of named cases
 * drive parameterised tests: one alters a valid file before it is reopened, the other runs
 * statements against a seeded database. A refused database has to stay as it was, so several tests
 * compare the file before and after.
 */
#include "corvane/persistence/db/schema.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/testing/temp_root.hpp"

namespace corvane::persistence {
namespace schema_test {

using test_support::scalar;

// Leaves out names beginning with sqlite, which SQLite reserves for its own objects, such as the
// automatic indexes behind UNIQUE and PRIMARY KEY. Returning a set makes the comparison
// independent of creation order.
std::set<std::string> names_of(Connection& connection, std::string_view type) {
  auto names = connection.query_all(
      "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'",
      read_first_column<std::string>, type);
  EXPECT_TRUE(names.has_value());
  return {names->begin(), names->end()};
}

class StateSchemaTest : public test_support::TempRootTest {
 protected:
  // A valid version-1 database, closed again.
  void create_database() {
    auto database = open_state_database(root_);
    ASSERT_TRUE(database.has_value()) << database.error();
  }

  // The stream is closed when the function returns, so the bytes are in the file before the test
  // opens it. Binary mode keeps them exactly as given.
  void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
};

TEST_F(StateSchemaTest, ANewRootGetsItsParentsAndTheWholeSchema) {
  const auto root = root_ / "a" / "b" / "store";
  auto database = open_state_database(root);
  ASSERT_TRUE(database.has_value()) << database.error();
  // The path is reported in absolute form, whatever form the root had.
  EXPECT_EQ((*database)->path(), std::filesystem::absolute(root) / "state.sqlite3");
  // Only the database: the store's other folders and its lock file come later.
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    entries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(entries, std::vector<std::string>{"state.sqlite3"});

  // A second, read-only connection sees only what has been committed to the file, so these checks
  // cannot pass on work that is still pending in the first one.
  auto connection = Connection::open(root / "state.sqlite3", SQLITE_OPEN_READONLY);
  ASSERT_TRUE(connection.has_value());
  const std::set<std::string> tables(state_schema_tables.begin(), state_schema_tables.end());
  const std::set<std::string> indexes(state_schema_indexes.begin(), state_schema_indexes.end());
  // The number is fixed apart from the list, so adding a table to both the list and the script
  // still fails here until the count is changed as well. Comparing whole sets then catches missing
  // tables and unexpected ones alike.
  EXPECT_EQ(tables.size(), 31u);
  EXPECT_EQ(names_of(*connection, "table"), tables);
  EXPECT_EQ(names_of(*connection, "index"), indexes);
  EXPECT_EQ(scalar(*connection, "PRAGMA user_version"), 1);
  // Creation also inserts the single preferences row, with id 1, revision 0 and an empty JSON
  // object, so readers can rely on it being there from the first start.
  auto row = connection->query_row("SELECT id, revision, overrides_json FROM desktop_preferences",
                                   read_columns<std::int64_t, std::int64_t, std::string>);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(*row, std::make_tuple(std::int64_t{1}, std::int64_t{0}, std::string("{}")));
  EXPECT_EQ(scalar(*connection, "SELECT count(*) FROM desktop_preferences"), 1);
}

TEST_F(StateSchemaTest, TheWorkingConnectionEnforcesForeignKeysAndWaitsForOtherWriters) {
  auto database = open_state_database(root_);
  ASSERT_TRUE(database.has_value());
  auto guard = (*database)->lock_connection();
  ASSERT_TRUE(guard.has_value());
  // SQLite keeps foreign_keys and busy_timeout per connection and not in the file, so they have to
  // be set on each open. That is why the test asks the working connection; another connection
  // would only report its own settings.
  EXPECT_EQ(scalar(guard->connection(), "PRAGMA foreign_keys"), 1);
  // The timeout is in milliseconds: another writer is waited for up to five seconds before a busy
  // error comes back.
  EXPECT_EQ(scalar(guard->connection(), "PRAGMA busy_timeout"), 5000);
  // A commit is durable when it returns: the journal's removal is flushed too (EXTRA).
  EXPECT_EQ(scalar(guard->connection(), "PRAGMA synchronous"), 3);
}

TEST_F(StateSchemaTest, AnExistingDatabasePassesTheCheckOnEveryStart) {
  create_database();
  // Each pass drops its database at the end of the loop body, so the next one is a real reopening
  // of the file.
  for (int start = 0; start < 3; ++start) {
    auto database = open_state_database(root_);
    ASSERT_TRUE(database.has_value()) << database.error();
  }
  auto connection = raw_connection();
  // Still one row after four openings, so reopening does not seed the preferences again.
  EXPECT_EQ(scalar(connection, "SELECT count(*) FROM desktop_preferences"), 1);
}

TEST_F(StateSchemaTest, CreationThatFailsInTheSyncScriptLeavesNoTableAtAll) {
  {
    auto connection = Connection::open(database_path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(connection.has_value());
    StateSchemaScripts scripts = state_schema_scripts();
    // The added statement creates a table that exists by then, so creation fails at the end of the
    // sync script, when much of the schema has already been built inside the transaction.
    const std::string failing_sync =
        std::string(scripts.sync) + "CREATE TABLE sync_generations(x);";
    scripts.sync = failing_sync;
    auto created = create_state_schema(*connection, scripts);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().text(), "table sync_generations already exists");
    // Creation returns with its transaction still open and does not roll back by itself. The
    // caller has to close the connection or roll back; committing here would keep half a schema.
    EXPECT_FALSE(connection->is_autocommit());
  }  // closing rolls the whole creation back
  auto connection = raw_connection();
  // SQLite rolls back table definitions and user_version together with ordinary data, so neither
  // leaves a trace.
  EXPECT_EQ(scalar(connection, "SELECT count(*) FROM sqlite_master"), 0);
  EXPECT_EQ(scalar(connection, "PRAGMA user_version"), 0);
}

TEST_F(StateSchemaTest, ANewDatabaseAppearsOnlyWithItsWholeSchema) {
  // What a first start ended half-way leaves: its private creation folder with a database that
  // never got its schema, and no state.sqlite3.
  const std::filesystem::path leftover = root_ / ".state-creation-abcdef";
  std::filesystem::create_directories(leftover);
  write_file(leftover / "state.sqlite3", "");
  // The start succeeds beside the leftover folder and neither continues the work in it nor deletes
  // it.
  auto database = open_state_database(root_);
  ASSERT_TRUE(database.has_value()) << database.error();
  auto connection = raw_connection();
  EXPECT_EQ(scalar(connection, "PRAGMA user_version"), 1);
  EXPECT_EQ(names_of(connection, "table").size(), 31u);
  // The creation's own folder is gone; nothing but the database is left beside the leftover.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    names.insert(entry.path().filename().string());
  }
  // The full list of names shows both sides: the leftover is still there, and the folder used by
  // this creation is not.
  EXPECT_EQ(names, (std::set<std::string>{".state-creation-abcdef", "state.sqlite3"}));
}

TEST_F(StateSchemaTest, AnEmptyFileIsRefusedAndKeptAsItIs) {
  // An empty state.sqlite3 is never the application's own unfinished work, so a start must not
  // take it for a first one while the agents' folders still hold the library's links.
  write_file(database_path(), "");
  // The second start has to give the same answer as the first, which it would not if a refusal had
  // written anything into the file.
  for (int start = 0; start < 2; ++start) {
    auto database = open_state_database(root_);
    ASSERT_FALSE(database.has_value());
    // SQLite takes a file of zero bytes for a database without tables and with user_version 0, so
    // the refusal comes from the version check and names version 0.
    EXPECT_EQ(database.error(), StateStoreError::unsupported_schema_version(0));
    EXPECT_EQ(std::filesystem::file_size(database_path()), 0u);
  }
}

TEST_F(StateSchemaTest, ADatabaseThatIsALinkIsRefusedAndNotFollowed) {
  const std::filesystem::path elsewhere = root_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  {
    // The target is a complete, valid database, so the refusal further down can only be due to the
    // link.
    auto database = open_state_database(elsewhere);
    ASSERT_TRUE(database.has_value()) << database.error();
  }
  const std::filesystem::path store = root_ / "store";
  std::filesystem::create_directories(store);
  std::filesystem::create_symlink(elsewhere / "state.sqlite3", store / "state.sqlite3");
  auto database = open_state_database(store);
  ASSERT_FALSE(database.has_value());
  EXPECT_EQ(database.error().kind(), StateStoreError::Kind::unreadable);
  // A dangling link is refused too, rather than a new database made where it points.
  std::filesystem::remove(store / "state.sqlite3");
  // Opening with permission to create would let SQLite follow the link and make a new file at its
  // target, so the test also checks that nothing appeared there.
  std::filesystem::create_symlink(root_ / "nowhere.sqlite3", store / "state.sqlite3");
  EXPECT_FALSE(open_state_database(store).has_value());
  EXPECT_FALSE(std::filesystem::exists(root_ / "nowhere.sqlite3"));
}

TEST_F(StateSchemaTest, RefusesFilesItCannotTrust) {
  // Each case builds its own file at the given path, and expected is the complete error text, not
  // a part of it.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"version 2",
       [](const auto& path) {
         auto c = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
         ASSERT_TRUE(c->execute_batch("CREATE TABLE t(x); PRAGMA user_version = 2;"));
       },
       "unsupported state schema version 2"},
      {"version 0 with tables of its own",
       [](const auto& path) {
         // user_version is 0 unless something sets it, so a database from elsewhere with its own
         // tables looks like version 0. Having tables does not make it acceptable, and it is not
         // filled up with the missing ones.
         auto c = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
         ASSERT_TRUE(c->execute_batch("CREATE TABLE notes(x);"));
       },
       "unsupported state schema version 0"},
      {"version -3",
       [](const auto& path) {
         auto c = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
         ASSERT_TRUE(c->execute_batch("PRAGMA user_version = -3;"));
       },
       "unsupported state schema version -3"},
      {"not a database",
       [](const auto& path) {
         std::ofstream out(path, std::ios::binary);
         // The content lacks the header of a SQLite file. The size is not the problem, and the
         // failure shows up as SQLite's own message behind the two prefixes.
         out << std::string(4096, 'x');
       },
       "state database is not readable: state database failed: file is not a database"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    // Removes the file of the previous case; in the first pass there is nothing to remove, which
    // is not an error.
    std::filesystem::remove(database_path());
    item.prepare(database_path());
    const auto size_before = std::filesystem::file_size(database_path());
    auto database = open_state_database(root_);
    ASSERT_FALSE(database.has_value());
    EXPECT_EQ(database.error().text(), item.expected);
    // An unchanged size shows that the refused file was not extended with a schema or cut down.
    EXPECT_EQ(std::filesystem::file_size(database_path()), size_before);
  }
}

// Changes a valid database through a plain connection before it is opened again.
struct ValidationCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  // Has to run without error itself, or the test stops before the check it is about.
  // RepeatedNameKey therefore drops both name indexes before it inserts the duplicate key, then
  // creates a plain index under the old name, so that the name alone is not enough to pass.
  const char* change;
  // Empty: the database still passes.
  const char* detail;
  // Lets the test library print the case by its name instead of dumping the bytes of the struct.
  friend std::ostream& operator<<(std::ostream& out, const ValidationCase& c) {
    return out << c.name;
  }
};

class SchemaValidationTest : public StateSchemaTest,
                             public ::testing::WithParamInterface<ValidationCase> {};

// Starts from a valid database, applies one change and reopens it, so any refusal comes from that
// change alone.
TEST_P(SchemaValidationTest, ChecksTheStructureOfAnExistingFile) {
  create_database();
  {
    // The inner block closes this connection before the database is opened again, so the check
    // sees the finished change and meets no lock.
    auto connection = raw_connection();
    auto changed = connection.execute_batch(GetParam().change);
    ASSERT_TRUE(changed.has_value()) << changed.error();
  }
  auto database = open_state_database(root_);
  const std::string detail = GetParam().detail;
  if (detail.empty()) {
    EXPECT_TRUE(database.has_value()) << database.error();
    return;
  }
  ASSERT_FALSE(database.has_value());
  EXPECT_EQ(database.error().kind(), StateStoreError::Kind::unreadable);
  EXPECT_EQ(database.error().text(),
            "state database is not readable: state database failed: " + detail);
}

// The check probes for what it needs and ignores the rest: extra tables and columns pass, except
// in origins, whose columns and key order must match. A missing table or column gives SQLite's own
// message, while a wrong index, origins key or name key gives the same text, "Query is not
// read-only". A name key has to be the trimmed, lower-case form of the name: ' Deploy ' becomes
// 'deploy', and a name written with the fi ligature needs the key 'file' in plain letters.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchemaValidationTest,
    ::testing::Values(
        ValidationCase{"AddedTableAndColumn",
                       "CREATE TABLE extra(x); ALTER TABLE centers ADD COLUMN note TEXT;", ""},
        ValidationCase{"UnprobedColumnsDropped",
                       "ALTER TABLE source_descriptions DROP COLUMN confirmed_at;"
                       "ALTER TABLE source_description_memory DROP COLUMN confirmed_at;",
                       ""},
        ValidationCase{"MissingTable", "DROP TABLE sync_generation_observations;",
                       "no such table: sync_generation_observations"},
        ValidationCase{"MissingColumn",
                       "ALTER TABLE sources DROP COLUMN portable_configuration_json;",
                       "no such column: portable_configuration_json"},
        ValidationCase{"MissingSkillNameIndex", "DROP INDEX centers_skill_normalized_name;",
                       "Query is not read-only"},
        ValidationCase{"ReversedOriginsKey",
                       "DROP TABLE origins; CREATE TABLE origins(center_id TEXT NOT NULL, "
                       "item_id TEXT NOT NULL, PRIMARY KEY(item_id, center_id));",
                       "Query is not read-only"},
        ValidationCase{"OriginsWithAThirdColumn", "ALTER TABLE origins ADD COLUMN note TEXT;",
                       "Query is not read-only"},
        ValidationCase{"OriginsWithoutKey",
                       "DROP TABLE origins; CREATE TABLE origins(center_id TEXT, item_id TEXT);",
                       "Query is not read-only"},
        ValidationCase{"NameKeyWithCapitals",
                       "INSERT INTO centers VALUES('c1', 'skill', 'Deploy', 'Deploy', 'h');",
                       "Query is not read-only"},
        ValidationCase{"NameKeyWithBlanks",
                       "INSERT INTO centers VALUES('c1', 'skill', ' deploy ', ' deploy ', 'h');",
                       "Query is not read-only"},
        ValidationCase{"ProperNameKeys",
                       "INSERT INTO centers VALUES('c1', 'skill', ' Deploy ', 'deploy', 'h');"
                       "INSERT INTO centers VALUES('c2', 'skill', 'STRASSE', 'strasse', 'h');"
                       "INSERT INTO centers VALUES('c3', 'skill', 'ﬁle', 'file', 'h');",
                       ""},
        ValidationCase{"RepeatedNameKey",
                       "DROP INDEX centers_skill_normalized_name;"
                       "DROP INDEX centers_kind_normalized_name;"
                       "INSERT INTO centers VALUES('c1', 'skill', 'Deploy', 'deploy', 'h');"
                       "INSERT INTO centers VALUES('c2', 'skill', 'DEPLOY', 'deploy', 'h');"
                       "CREATE INDEX centers_skill_normalized_name ON centers(normalized_name);",
                       "Query is not read-only"}),
    [](const auto& info) { return std::string(info.param.name); });

// Constraints of the schema that the stores rely on.
struct ConstraintCase {
  const char* name;
  // Run as one batch on top of seed_rows. In a refused case with several statements the earlier
  // ones only prepare the ground and must be valid, so that the refusal comes from the last.
  const char* statements;
  // Some cases form pairs that mark a limit from both sides: 'manual' is refused as the language
  // of a draft but accepted for a confirmed text, and two origins are fine for one center while
  // two centers cannot share an item.
  bool accepted;
  friend std::ostream& operator<<(std::ostream& out, const ConstraintCase& c) {
    return out << c.name;
  }
};

class SchemaConstraintTest : public StateSchemaTest,
                             public ::testing::WithParamInterface<ConstraintCase> {};

// The cases refer to these rows by id, and parents come before children because foreign keys are
// enforced. There are two items and two centers so that a case can try to share one of them. The
// key 'deploy' of c1 is the one that the duplicate-name and subagent cases use.
constexpr const char* seed_rows =
    "INSERT INTO sources(id, provider_id, provider_key, name, locator, revision, "
    "provider_state_json, metadata_json, status, present) VALUES('s1', 'p', 'k', 'S', 'l', 'r', "
    "'{}', '{}', 'ready', 1);"
    "INSERT INTO items(id, source_id, kind, name, relative_path, content_hash, read_token_json, "
    "present) VALUES('i1', 's1', 'skill', 'n', 'a', 'h', '{}', 1);"
    "INSERT INTO items(id, source_id, kind, name, relative_path, content_hash, read_token_json, "
    "present) VALUES('i2', 's1', 'skill', 'n', 'b', 'h', '{}', 1);"
    "INSERT INTO centers VALUES('c1', 'skill', 'Deploy', 'deploy', 'h');"
    "INSERT INTO centers VALUES('c2', 'skill', 'Build', 'build', 'h');";

TEST_P(SchemaConstraintTest, AcceptsOrRefusesRows) {
  auto database = open_state_database(root_);
  ASSERT_TRUE(database.has_value());
  // The statements run on the locked working connection because foreign keys are enforced there; a
  // plain connection could let some of the refused rows through.
  auto guard = (*database)->lock_connection();
  ASSERT_TRUE(guard.has_value());
  Connection& connection = guard->connection();
  ASSERT_TRUE(connection.execute_batch(seed_rows));
  auto result = connection.execute_batch(GetParam().statements);
  // The stream adds the reason for an unexpected outcome, since a mismatch of two booleans would
  // not say which constraint was hit.
  EXPECT_EQ(result.has_value(), GetParam().accepted)
      << (result.has_value() ? std::string("accepted") : result.error().text());
  if (!result) {
    // The refusal has to carry a SQLite code, as a constraint failure does.
    EXPECT_NE(result.error().extended_code(), 0);
  }
}

// Subagent skills name a center by kind and name key, not by id. Deleting center c1 after its
// subagent works only if the skill row went with the subagent, since the next case shows that such
// a row blocks the deletion. For the hashes, printf('%064d', 1) gives 64 digits, and substr(...,
// 2) drops the first one and leaves 63, one short of what is accepted. Baseline generations start
// at 1 and cannot repeat.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchemaConstraintTest,
    ::testing::Values(
        ConstraintCase{"SecondSkillWithTheSameNameKey",
                       "INSERT INTO centers VALUES('c3', 'skill', 'DEPLOY', 'deploy', 'h');",
                       false},
        ConstraintCase{"ItemOriginOfTwoCenters",
                       "INSERT INTO origins VALUES('c1', 'i1'); INSERT INTO origins VALUES('c2', "
                       "'i1');",
                       false},
        ConstraintCase{"CenterWithSeveralOrigins",
                       "INSERT INTO origins VALUES('c1', 'i1'); INSERT INTO origins VALUES('c1', "
                       "'i2');",
                       true},
        ConstraintCase{"CenterWithKeptOriginalCannotBeDeleted",
                       "INSERT INTO agent_original_contents(id, center_id, agent_id, record_json) "
                       "VALUES('o1', 'c1', 'a', '{}'); DELETE FROM centers WHERE id = 'c1';",
                       false},
        ConstraintCase{"UnknownMutationKind",
                       "INSERT INTO mutations VALUES('m1', 'rename', 'prepared', '{}');", false},
        ConstraintCase{"UnknownMutationState",
                       "INSERT INTO mutations VALUES('m1', 'ingest', 'done', '{}');", false},
        ConstraintCase{"EveryMutationKind",
                       "INSERT INTO mutations VALUES('m1', 'ingest', 'prepared', '{}');"
                       "INSERT INTO mutations VALUES('m2', 'import_account_snapshot', "
                       "'rolled_back', '{}');"
                       "INSERT INTO mutations VALUES('m3', 'restore_agent_original', "
                       "'completed', '{}');",
                       true},
        ConstraintCase{"SourcePresentTwo", "UPDATE sources SET present = 2;", false},
        ConstraintCase{"ItemOfAnotherKind", "UPDATE items SET kind = 'agent' WHERE id = 'i1';",
                       false},
        ConstraintCase{"DraftWithoutSourceHash",
                       "INSERT INTO candidate_description_translations(item_id, draft_text, "
                       "draft_target_language, revision) VALUES('i1', 't', 'en', 1);",
                       false},
        ConstraintCase{"DraftWithoutAgent",
                       "INSERT INTO candidate_description_translations(item_id, draft_text, "
                       "draft_target_language, draft_source_hash, revision) VALUES('i1', 't', "
                       "'en', 'h', 1);",
                       true},
        ConstraintCase{"ManualDraftLanguage",
                       "INSERT INTO candidate_description_translations(item_id, draft_text, "
                       "draft_target_language, draft_source_hash, revision) VALUES('i1', 't', "
                       "'manual', 'h', 1);",
                       false},
        ConstraintCase{"ManualConfirmedLanguage",
                       "INSERT INTO candidate_description_translations(item_id, confirmed_text, "
                       "confirmed_target_language, confirmed_source_hash, revision) VALUES('i1', "
                       "'t', 'manual', 'h', 1);",
                       true},
        ConstraintCase{"AnyLanguageForASourceDescription",
                       "INSERT INTO source_descriptions(item_id, draft_text, "
                       "draft_target_language, revision) VALUES('s1', 't', 'klingon', 1);",
                       true},
        ConstraintCase{"SubagentSkillWithoutCenter",
                       "INSERT INTO subagents VALUES('a1', 'A', 'a', 'd', 'r', 1);"
                       "INSERT INTO subagent_skills VALUES('a1', 'skill', 'missing');",
                       false},
        ConstraintCase{"SubagentWithInstallationsCannotBeDeleted",
                       "INSERT INTO subagents VALUES('a1', 'A', 'a', 'd', 'r', 1);"
                       "INSERT INTO subagent_installations VALUES('a1', 'codex', '{}');"
                       "DELETE FROM subagents WHERE id = 'a1';",
                       false},
        ConstraintCase{"SubagentWithSkillsIsDeletedWithThem",
                       "INSERT INTO subagents VALUES('a1', 'A', 'a', 'd', 'r', 1);"
                       "INSERT INTO subagent_skills VALUES('a1', 'skill', 'deploy');"
                       "DELETE FROM subagents WHERE id = 'a1';"
                       "DELETE FROM centers WHERE id = 'c1';",
                       true},
        ConstraintCase{"CenterNamedByASubagentCannotBeDeleted",
                       "INSERT INTO subagents VALUES('a1', 'A', 'a', 'd', 'r', 1);"
                       "INSERT INTO subagent_skills VALUES('a1', 'skill', 'deploy');"
                       "DELETE FROM centers WHERE id = 'c1';",
                       false},
        ConstraintCase{"SecondPreferencesRow",
                       "INSERT INTO desktop_preferences VALUES(2, 0, '{}');", false},
        ConstraintCase{"NegativePreferencesRevision",
                       "UPDATE desktop_preferences SET revision = -1;", false},
        ConstraintCase{"PreferencesThatAreNotJson",
                       "UPDATE desktop_preferences SET overrides_json = '{';", false},
        ConstraintCase{"ShortBaselineHash",
                       "INSERT INTO sync_baselines VALUES(substr(printf('%064d', 0), 2), "
                       "printf('%064d', 0), 1, '{}');",
                       false},
        ConstraintCase{"BaselineGenerationZero",
                       "INSERT INTO sync_baselines VALUES(printf('%064d', 1), printf('%064d', 0), "
                       "0, '{}');",
                       false},
        ConstraintCase{"TwoBaselinesOfOneGeneration",
                       "INSERT INTO sync_baselines VALUES(printf('%064d', 1), printf('%064d', 0), "
                       "1, '{}');"
                       "INSERT INTO sync_baselines VALUES(printf('%064d', 2), printf('%064d', 0), "
                       "1, '{}');",
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows one delete through direct children of the source and through rows that hang off its
// item, then checks that centers and kept originals stay.
TEST_F(StateSchemaTest, DeletingASourceCascadesToWhatHangsOffIt) {
  auto database = open_state_database(root_);
  ASSERT_TRUE(database.has_value());
  auto guard = (*database)->lock_connection();
  ASSERT_TRUE(guard.has_value());
  Connection& c = guard->connection();
  ASSERT_TRUE(c.execute_batch(seed_rows));
  // The delete is the last statement of the batch, so it succeeds only if no reference to the
  // source or its item blocks it. Decisions and origins name item i1 and not the source, so they
  // disappear through the item.
  ASSERT_TRUE(
      c.execute_batch("INSERT INTO decisions VALUES('i1', 'managed');"
                      "INSERT INTO origins VALUES('c1', 'i1');"
                      "INSERT INTO source_description_inputs VALUES('s1', 'text', 'r');"
                      "INSERT INTO source_descriptions(item_id, revision) VALUES('s1', 1);"
                      "INSERT INTO source_description_operations VALUES('op', '{}', 'me', 0, 0);"
                      "INSERT INTO source_description_claims VALUES('s1', 'en', 'op');"
                      "INSERT INTO agent_original_contents(id, center_id, agent_id, record_json) "
                      "VALUES('o1', 'c1', 'a', '{}');"
                      "DELETE FROM sources WHERE id = 's1';"));
  for (const char* table : {"items", "decisions", "origins", "source_description_inputs",
                            "source_descriptions", "source_description_claims"}) {
    // Only this source's rows were inserted, so each of these tables must end up empty; the
    // message names the table that is not.
    EXPECT_EQ(scalar(c, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  // A center outlives the source it came from: its link in origins goes, but c1 and c2 remain.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM centers"), 2);
  // The insert gave no created_at, so the value is the schema's default. It must be seconds since
  // the epoch: within five of the current time, which leaves room for a slow run but not for
  // milliseconds.
  const auto created_at = scalar(c, "SELECT created_at FROM agent_original_contents");
  EXPECT_NEAR(static_cast<double>(created_at), static_cast<double>(std::time(nullptr)), 5.0);
}

}  // namespace schema_test
}  // namespace corvane::persistence
