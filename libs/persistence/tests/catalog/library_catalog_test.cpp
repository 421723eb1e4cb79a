/*
 * Runs the library's changes (ingest, managed removal, skill removal and linking) against a store
 * and compares its rows before and after. An ingest or a managed removal is first prepared as a
 * journal row and then committed; a removal can afterwards be completed or rolled back. Tests that
 * need a journal row in some other state seed it directly. library_rows() renders the library's
 * rows and the journal states as text, so two equal results around a refused call show that it
 * changed none of them.
 */
#include "corvane/persistence/catalog/library_catalog.hpp"

#include <gtest/gtest.h>

#include "corvane/persistence/catalog/catalog_lookups.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/persistence/testing/catalog_test_support.hpp"

namespace corvane::persistence {
namespace library_catalog_test {

using test_support::snapshot;

// Turns success into an empty string, so comparing with an expected message also fails when the
// call unexpectedly succeeds.
template <typename T>
std::string outcome(const LibraryResult<T>& result) {
  return result ? "" : result.error().message();
}

class LibraryCatalogTest : public test_support::CatalogTest {
 protected:
  // Returns a new repository over the same store on each call. Many tests prepare with one and
  // commit with another, so whatever a commit needs has to come from the database and not from the
  // object.
  StateStoreLibraryRepository repository() { return StateStoreLibraryRepository(store()); }

  // Builds a consistent ingest record: the artifact and the version take their hash from the
  // center. For the id "m" the version gets the id "v-m" and the revision "rev-m".
  PreparedIngest ingest(const std::string& id, const std::string& item_id, CenterSnapshot center,
                        bool with_version = true) {
    PreparedIngest ingest;
    ingest.operation_id = id;
    ingest.center = std::move(center);
    ingest.origin_item_id = item_id;
    // Read from ingest.center, because the center parameter has already been moved from.
    ingest.artifact.artifact_hash = ingest.center.artifact_hash;
    if (with_version) {
      ingest.version =
          PreparedIngestVersion{"v-" + id,   ingest.center.id, ingest.center.artifact_hash,
                                "rev-" + id, "baseline",       1700000000};
    }
    return ingest;
  }

  // Leaves the skill intents of the record unset; preparing the removal fills them in from the
  // database. An empty center stands for an item that is no center's origin.
  PreparedRemoval removal(const std::string& id, const std::string& item_id,
                          std::optional<CenterSnapshot> center,
                          UnmanagedDecision decision = UnmanagedDecision::ignored) {
    PreparedRemoval removal;
    removal.operation_id = id;
    removal.item_id = item_id;
    removal.decision = decision;
    removal.center = std::move(center);
    return removal;
  }
};

// --- Ingest ---------------------------------------------------------------------------------

TEST_F(LibraryCatalogTest, IngestCommitsTheCenterItsVersionOriginAndDecisionOnce) {
  item("i");
  confirmed_translation("i", "Beschreibung");
  auto repo = repository();
  const auto center = snapshot("c", "Writer", "h1", "i");
  // Preparing writes just the journal row's payload and state; the checks on centers, origins and
  // decisions come after the commit.
  ASSERT_TRUE(repo.prepare_ingest(ingest("m", "i", center)));
  EXPECT_EQ(state("m"), "prepared");

  auto first = repo.commit_prepared_ingest("m");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, center);
  EXPECT_EQ(state("m"), "committed");
  // The name key is the lower-case form, so "Writer" is stored under "writer".
  EXPECT_EQ(text("SELECT normalized_name FROM centers WHERE id = ?1", "c"), "writer");
  EXPECT_EQ(text("SELECT item_id FROM origins WHERE center_id = ?1", "c"), "i");
  EXPECT_EQ(text("SELECT git_revision FROM content_versions WHERE center_id = ?1", "c"), "rev-m");
  EXPECT_EQ(
      text("SELECT confirmed_text FROM center_description_translations WHERE center_id = ?1", "c"),
      "Beschreibung");
  EXPECT_EQ(decision("i"), "managed");

  // Committing a committed operation again must return the same center and leave the rows alone,
  // so a caller may repeat the call when it doesn't know whether the first one went through.
  const std::string rows = library_rows();
  auto again = repo.commit_prepared_ingest("m");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, center);
  EXPECT_EQ(library_rows(), rows);
}

TEST_F(LibraryCatalogTest, IngestOntoAnExistingCenterKeepsItsRowAndFirstOrigin) {
  item("first");
  item("second");
  confirmed_translation("second", "Neu");
  center("c", "stored", "h-old");
  origin("c", "first");
  // The payload names the center "New" with the hash "h-new", but a center with the id c exists
  // already, so its row must win over the payload.
  ASSERT_TRUE(repository().prepare_ingest(ingest("m", "second", snapshot("c", "New", "h-new"))));
  ASSERT_TRUE(repository().commit_prepared_ingest("m"));
  EXPECT_EQ(text("SELECT name || '/' || artifact_hash FROM centers WHERE id = ?1", "c"),
            "stored/h-old");
  // The joining item is one more origin, so that it can be released on its own later.
  EXPECT_EQ(count("SELECT count(*) FROM origins WHERE center_id = 'c'"), 2);
  // The two lookups differ in the origin they report: asked by item, the center comes back with
  // that item; asked by name, with its first origin.
  EXPECT_EQ(repository().center_of_item("second").value(),
            snapshot("c", "stored", "h-old", "second"));
  EXPECT_EQ(repository().center_by_name("stored").value(),
            snapshot("c", "stored", "h-old", "first"));
  // The joining item's confirmed text "Neu" isn't carried over to a center that already had an
  // origin.
  EXPECT_EQ(count("SELECT count(*) FROM center_description_translations"), 0);
  // The version of the ingest is still recorded, although the center's row keeps its old hash.
  EXPECT_EQ(count("SELECT count(*) FROM content_versions WHERE center_id = 'c'"), 1);
  EXPECT_EQ(decision("second"), "managed");
}

// The version is optional in an ingest: without it the center's origin is still written.
TEST_F(LibraryCatalogTest, IngestWithoutVersionWritesNoVersionRow) {
  item("i");
  ASSERT_TRUE(repository().prepare_ingest(ingest("m", "i", snapshot("c", "x", "h"), false)));
  ASSERT_TRUE(repository().commit_prepared_ingest("m"));
  EXPECT_EQ(count("SELECT count(*) FROM content_versions"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM origins WHERE center_id = 'c'"), 1);
}

struct IngestFailureCase {
  const char* name;
  const char* state;         // the journal row's state
  const char* item_present;  // "1", "0", or "n" for a present item without a decision row
  bool name_taken;           // another center already has the name key
  // Searched for as a substring, so a case may leave out the common "library repository failed"
  // prefix.
  const char* message;
};

class IngestFailureTest : public LibraryCatalogTest,
                          public ::testing::WithParamInterface<IngestFailureCase> {};

// Seeds the journal row by hand instead of preparing it, because preparing can't produce states
// such as rolled_back. The commit must then fail with the case's message and leave the rows as
// they were, the journal state included.
TEST_P(IngestFailureTest, FailsAndLeavesEverythingAsItWas) {
  const auto& param = GetParam();
  if (std::string(param.item_present) == "1") item("i");
  if (std::string(param.item_present) == "0") item("i", 0);
  if (std::string(param.item_present) == "n") {
    item("i");
    // item() also creates a decision row, which has to go to get an item that is present but
    // undecided.
    exec("DELETE FROM decisions WHERE item_id = 'i'");
  }
  // Takes the key "writer", which is also the key of the payload's "Writer", for a center with a
  // different id.
  if (param.name_taken) center("other", "writer", "h0");
  const auto payload = encode_stored_record(ingest("m", "i", snapshot("c", "Writer", "h")));
  seed_mutation("m", "ingest", param.state, *payload);
  const std::string rows = library_rows();
  auto result = commit_ingest(store(), "m");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find(param.message), std::string::npos)
      << result.error().message();
  EXPECT_EQ(library_rows(), rows);
}

// The last argument makes the case name the suffix of the test name, so GoogleTest needs names
// that are unique and hold no spaces or dashes. The name clash is expected to show up as a foreign
// key failure, not as a uniqueness one.
INSTANTIATE_TEST_SUITE_P(
    Catalog, IngestFailureTest,
    ::testing::Values(
        IngestFailureCase{"AbsentItem", "prepared", "0", false,
                          "library repository failed: candidate was not found: i"},
        IngestFailureCase{"NoDecisionRow", "prepared", "n", false, "candidate was not found: i"},
        IngestFailureCase{"RolledBack", "rolled_back", "1", false,
                          "library repository failed: operation m is rolled_back"},
        IngestFailureCase{"Completed", "completed", "1", false, "operation m is completed"},
        IngestFailureCase{"NameKeyTakenByAnotherCenter", "prepared", "1", true,
                          "library repository failed: FOREIGN KEY constraint failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The commit looks up the journal row by its kind as well as its id: a sync_skill row with the
// right id and a valid payload gives the same error as an id that doesn't exist.
TEST_F(LibraryCatalogTest, IngestCommitFindsOnlyIngestRows) {
  item("i");
  const auto payload = encode_stored_record(ingest("m", "i", snapshot("c", "Writer", "h")));
  seed_mutation("m", "sync_skill", "prepared", *payload);
  EXPECT_EQ(outcome(commit_ingest(store(), "m")),
            "library repository failed: Query returned no rows");
  EXPECT_EQ(state("m"), "prepared");
  EXPECT_EQ(outcome(commit_ingest(store(), "missing")),
            "library repository failed: Query returned no rows");
}

// operation_id is a number where a string is expected. The row is already committed, a state in
// which a readable payload would simply give its center back, so the error shows that decoding
// comes first.
TEST_F(LibraryCatalogTest, UndecodableIngestPayloadFailsBeforeTheStateIsLookedAt) {
  seed_mutation("m", "ingest", "committed", "{\"operation_id\":1}");
  auto result = commit_ingest(store(), "m");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("invalid type"), std::string::npos)
      << result.error().message();
}

// --- Managed removal ------------------------------------------------------------------------

TEST_F(LibraryCatalogTest, RemovingOneOfTwoOriginsKeepsTheCenterAndTheLastDeletesIt) {
  item("a", 1, "managed");
  item("b", 1, "managed");
  center("c", "writer", "h");
  origin("c", "a");
  origin("c", "b");
  auto repo = repository();
  // The center goes only with its last origin: after r1 releases item a, item b still holds it,
  // and r2 below then deletes it.
  ASSERT_TRUE(repo.prepare_managed_removal(removal("r1", "a", snapshot("c", "writer", "h", "a"))));
  ASSERT_TRUE(repo.commit_prepared_removal("r1"));
  EXPECT_EQ(count("SELECT count(*) FROM centers WHERE id = 'c'"), 1);
  EXPECT_EQ(text("SELECT item_id FROM origins WHERE center_id = ?1", "c"), "b");
  EXPECT_EQ(decision("a"), "ignored");
  EXPECT_EQ(state("r1"), "committed");
  ASSERT_TRUE(repo.commit_prepared_removal("r1"));  // committing again is harmless
  ASSERT_TRUE(repo.complete_removal("r1"));
  EXPECT_EQ(state("r1"), "completed");

  // The decision put back is the one given in the record, here pending and not the helper's
  // default of ignored.
  ASSERT_TRUE(repo.prepare_managed_removal(
      removal("r2", "b", snapshot("c", "writer", "h", "b"), UnmanagedDecision::pending)));
  ASSERT_TRUE(repo.commit_prepared_removal("r2"));
  EXPECT_EQ(count("SELECT count(*) FROM centers"), 0);
  EXPECT_EQ(decision("b"), "pending");
  // Repeating a commit is accepted while the operation is committed, as above, but refused once it
  // is completed.
  EXPECT_EQ(outcome(repo.commit_prepared_removal("r1")),
            "library repository failed: removal operation r1 is completed");
}

TEST_F(LibraryCatalogTest, RemovalOfAnItemWithoutOriginStillPutsTheDecisionBack) {
  item("a", 1, "managed");
  center("c", "writer", "h");
  // Without a center in the record, the commit has just the item's decision to put back; center c
  // has no origins, yet it must stay.
  ASSERT_TRUE(repository().prepare_managed_removal(removal("r", "a", std::nullopt)));
  ASSERT_TRUE(repository().commit_prepared_removal("r"));
  EXPECT_EQ(decision("a"), "ignored");
  EXPECT_EQ(count("SELECT count(*) FROM centers"), 1);
}

TEST_F(LibraryCatalogTest, RemovalWhoseCenterStillHasAgentOriginalsChangesNothing) {
  item("a", 1, "managed");
  center("c", "writer", "h");
  origin("c", "a");
  // This row refers to the center, so the foreign key stops the center's deletion.
  exec(
      "INSERT INTO agent_original_contents (id, center_id, agent_id, record_json) "
      "VALUES ('o', 'c', 'codex', '{}')");
  ASSERT_TRUE(
      repository().prepare_managed_removal(removal("r", "a", snapshot("c", "writer", "h"))));
  // Taken after preparing, so it holds the prepared journal state. The failed commit must undo all
  // its steps together: the origin stays, the item stays managed and the operation stays prepared.
  const std::string rows = library_rows();
  auto result = repository().commit_prepared_removal("r");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("FOREIGN KEY constraint failed"), std::string::npos);
  EXPECT_EQ(library_rows(), rows);
}

// Preparing accepts an absent item; only the commit checks for its presence. The skill removal
// further down differs, as it hands decisions back to absent items too.
TEST_F(LibraryCatalogTest, RemovalOfAnAbsentItemFailsAsNotFound) {
  item("a", 0, "managed");
  ASSERT_TRUE(repository().prepare_managed_removal(removal("r", "a", std::nullopt)));
  EXPECT_EQ(outcome(repository().commit_prepared_removal("r")),
            "library repository failed: candidate was not found: a");
  EXPECT_EQ(state("r"), "prepared");
}

TEST_F(LibraryCatalogTest, RollingBackACommittedRemovalRecreatesTheCenterWithItsIntents) {
  item("a", 1, "managed");
  confirmed_translation("a", "Text");
  center("c", "Writer", "h");
  // Gives the row the lower-case key that an ingest of "Writer" would store.
  exec("UPDATE centers SET normalized_name = 'writer' WHERE id = 'c'");
  origin("c", "a");
  exec("INSERT INTO agent_skill_intents VALUES ('c', 'codex', 1), ('c', 'claude', 0)");
  auto repo = repository();
  ASSERT_TRUE(repo.prepare_managed_removal(removal("r", "a", snapshot("c", "Writer", "h", "a"))));
  // Preparing has added the center's intents to the journaled record, with 1 and 0 turned into
  // true and false and the agents in alphabetical order. They have to be saved at this point,
  // because the commit deletes the center they belong to and the rollback recreates them from
  // here.
  EXPECT_EQ(mutation("r")->second,
            "{\"operation_id\":\"r\",\"item_id\":\"a\",\"decision\":\"ignored\",\"center\":"
            "{\"id\":\"c\",\"kind\":\"skill\",\"name\":\"Writer\",\"artifactHash\":\"h\","
            "\"originItemId\":\"a\"},\"artifact\":null,"
            "\"skill_intents\":{\"claude\":false,\"codex\":true}}");
  const std::string before = library_rows();
  ASSERT_TRUE(repo.commit_prepared_removal("r"));
  EXPECT_EQ(count("SELECT count(*) FROM centers"), 0);

  ASSERT_TRUE(repo.roll_back_removal("r"));
  EXPECT_EQ(state("r"), "rolled_back");
  std::string expected = before;
  // "m:r/prepared" is 12 characters long, so the replacement changes just the state of this one
  // operation.
  expected.replace(expected.find("m:r/prepared"), 12, "m:r/rolled_back");
  expected += "t:c/Text\n";  // the item's translation is the recreated center's again
  EXPECT_EQ(library_rows(), expected);
  ASSERT_TRUE(repo.roll_back_removal("r"));  // already rolled back
}

TEST_F(LibraryCatalogTest, RollBackRestoresJournaledIntentsOverExistingOnes) {
  item("a", 1, "managed");
  item("b", 1, "managed");
  center("c", "writer", "h");
  origin("c", "a");
  origin("c", "b");
  exec("INSERT INTO agent_skill_intents VALUES ('c', 'codex', 1)");
  // Item b keeps the center alive through the commit, so the rollback meets existing intents
  // instead of an empty table.
  ASSERT_TRUE(
      repository().prepare_managed_removal(removal("r", "a", snapshot("c", "writer", "h"))));
  ASSERT_TRUE(repository().commit_prepared_removal("r"));
  // Changes the intents between commit and rollback: codex goes from 1 to 0 and opencode is new.
  // The rollback sets codex back to its journaled 1 and leaves opencode alone, because the journal
  // doesn't mention it.
  exec("UPDATE agent_skill_intents SET enabled = 0");
  exec("INSERT INTO agent_skill_intents VALUES ('c', 'opencode', 1)");
  ASSERT_TRUE(repository().roll_back_removal("r"));
  EXPECT_EQ(text("SELECT group_concat(agent_id || '=' || enabled, ',') FROM "
                 "(SELECT * FROM agent_skill_intents WHERE center_id = ?1 ORDER BY agent_id)",
                 "c"),
            "codex=1,opencode=1");
  EXPECT_EQ(decision("a"), "managed");
}

TEST_F(LibraryCatalogTest, RollBackOfPreparedRolledBackAndCompletedRemovals) {
  item("a", 1, "managed");
  center("c", "writer", "h");
  origin("c", "a");
  // Three starting states with three results: prepared is marked rolled back without further work,
  // completed is refused, and committed needs the original center from its payload, which this one
  // lacks.
  seed_mutation("p", "remove_managed", "prepared", "not json");
  seed_mutation("done", "remove_managed", "completed", "{}");
  seed_mutation("empty", "remove_managed", "committed",
                "{\"operation_id\":\"empty\",\"item_id\":\"a\",\"decision\":\"pending\"}");
  const std::string rows = library_rows();
  ASSERT_TRUE(roll_back_managed_removal(store(), "p"));  // the payload is not even read
  EXPECT_EQ(state("p"), "rolled_back");
  ASSERT_TRUE(roll_back_managed_removal(store(), "p"));
  EXPECT_EQ(outcome(roll_back_managed_removal(store(), "done")),
            "library repository failed: removal operation done is completed");
  EXPECT_EQ(outcome(roll_back_managed_removal(store(), "empty")),
            "library repository failed: committed removal does not contain its original center");
  EXPECT_EQ(state("empty"), "committed");
  // Of the three operations only p may change, so the refused rollbacks must leave no trace.
  std::string expected = rows;
  expected.replace(expected.find("m:p/prepared"), 12, "m:p/rolled_back");
  EXPECT_EQ(library_rows(), expected);
}

// --- Skill removal --------------------------------------------------------------------------

TEST_F(LibraryCatalogTest, SkillRemovalDeletesTheCenterAndRestoresTheSourceDecision) {
  item("a", 1, "managed");
  center("c", "writer", "h");
  origin("c", "a");
  seed_mutation("m", "remove_skill", "prepared");
  // Holds the center's id, the hash it is expected to have, the source item and the decision to
  // put back. The expected hash ties the removal to the content that was previewed.
  SkillRemovalCommit removal{"c", "h", "a", UnmanagedDecision::ignored};
  ASSERT_TRUE(commit_skill_removal(store(), removal, "m"));
  EXPECT_EQ(count("SELECT count(*) FROM centers"), 0);
  // The origins go together with the center.
  EXPECT_EQ(count("SELECT count(*) FROM origins"), 0);
  EXPECT_EQ(decision("a"), "ignored");
  EXPECT_EQ(state("m"), "committed");
}

// A skill that candidates of several sources joined: none of them stays managed without it,
// present or not (an absent item comes back with the decision it keeps).
TEST_F(LibraryCatalogTest, SkillRemovalPutsBackTheDecisionOfEveryOrigin) {
  item("a", 1, "managed");
  item("b", 1, "managed");
  item("absent", 0, "managed");
  item("other", 1, "managed");
  item("other-absent", 0, "managed");
  center("c", "writer", "h");
  // The second center d is the control: its items, present and absent, must keep their decisions
  // while c is removed.
  center("d", "reader", "h2");
  origin("c", "a");
  origin("c", "b");
  origin("c", "absent");
  origin("d", "other");
  origin("d", "other-absent");
  seed_mutation("m", "remove_skill", "prepared");
  // Names only item a as the source, yet b and absent must become pending too. Those items are
  // known just through the center's origins, so they have to be found before the origins go with
  // the center.
  SkillRemovalCommit removal{"c", "h", "a", UnmanagedDecision::pending};
  ASSERT_TRUE(commit_skill_removal(store(), removal, "m"));
  EXPECT_EQ(count("SELECT count(*) FROM centers"), 1);
  EXPECT_EQ(decision("a"), "pending");
  EXPECT_EQ(decision("b"), "pending");
  EXPECT_EQ(decision("absent"), "pending");
  // Another skill's items are untouched.
  EXPECT_EQ(decision("other"), "managed");
  EXPECT_EQ(decision("other-absent"), "managed");
}

// The source item of a skill applied back to the agent it came from is retired while the
// library's link stands in its folder; removing the skill still hands its decision back, so
// the folder put back later offers the skill again. A source item gone altogether leaves
// nothing to hand back, and the removal goes on.
TEST_F(LibraryCatalogTest, SkillRemovalPutsBackTheDecisionOfAnAbsentOrGoneSourceItem) {
  const struct {
    const char* name;
    bool seeded;
    UnmanagedDecision restore;
    const char* expected;
  } cases[] = {
      {"absent, pending", true, UnmanagedDecision::pending, "pending"},
      {"absent, ignored", true, UnmanagedDecision::ignored, "ignored"},
      {"gone", false, UnmanagedDecision::pending, "<none>"},
  };
  int round = 0;
  for (const auto& each : cases) {
    // Each round has its own ids, such as a0, c0 and m0, so rows left by earlier rounds can't
    // collide with it or satisfy its checks.
    const std::string n = std::to_string(round++);
    const std::string a = "a" + n, c = "c" + n, m = "m" + n;
    if (each.seeded) {
      item(a, 0, "managed");
      center(c, "writer" + n, "h" + n);
      origin(c, a);
    } else {
      // The gone case has neither an item nor an origin, only a center whose removal names an item
      // that doesn't exist.
      center(c, "writer" + n, "h" + n);
    }
    seed_mutation(m, "remove_skill", "prepared");
    SkillRemovalCommit removal{c, "h" + n, a, each.restore};
    ASSERT_TRUE(commit_skill_removal(store(), removal, m)) << each.name;
    EXPECT_EQ(decision(a), each.expected) << each.name;
    EXPECT_EQ(text("SELECT id FROM centers WHERE id = ?1", c), std::nullopt) << each.name;
    EXPECT_EQ(state(m), "committed") << each.name;
  }
}

TEST_F(LibraryCatalogTest, SkillRemovalRefusesAStalePreviewOrAFinishedJournalRow) {
  item("a", 1, "managed");
  center("c", "writer", "h");
  origin("c", "a");
  seed_mutation("m", "remove_skill", "prepared");
  seed_mutation("undone", "remove_skill", "rolled_back");
  const std::string rows = library_rows();
  // The first two cases use the prepared operation m, so the center is at fault: its hash differs
  // or it doesn't exist. The last two match the center exactly, so the journal row is at fault: it
  // is rolled back or was never written.
  const struct {
    SkillRemovalCommit removal;
    const char* id;
    const char* message;
  } cases[] = {
      {{"c", "other-hash", "a", UnmanagedDecision::ignored}, "m", "preview_stale"},
      {{"gone", "h", std::nullopt, std::nullopt}, "m", "preview_stale"},
      {{"c", "h", "a", UnmanagedDecision::pending}, "undone", "application_recovery_required"},
      {{"c", "h", "a", UnmanagedDecision::pending}, "never", "application_recovery_required"},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(commit_skill_removal(store(), each.removal, each.id),
              std::unexpected(std::string(each.message)))
        << each.id;
    // Checked after each case, so a refused removal can't spoil the state that the next one starts
    // from.
    EXPECT_EQ(library_rows(), rows);
  }
}

// Another connection holds the write lock and this one does not wait: the library's commits
// report Busy, the skill removal "busy", and nothing is written.
TEST_F(LibraryCatalogTest, ABusyDatabaseIsBusyForEveryCommit) {
  item("a", 1, "managed");
  center("c", "writer", "h");
  origin("c", "a");
  seed_mutation("m", "remove_skill", "prepared");
  {
    auto guard = store().lock_connection();
    ASSERT_TRUE(guard.has_value());
    // With a timeout of 0 SQLite reports a held lock at once instead of retrying. The setting
    // belongs to the store's own connection, and the block gives that connection back before the
    // commits need it.
    ASSERT_TRUE(guard->connection().set_busy_timeout(0).has_value());
  }
  const std::string rows = library_rows();
  auto other = raw_connection();
  // Takes the write lock right away, before anything is written, and holds it until the ROLLBACK
  // below.
  ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE").has_value());
  const auto busy = [](const auto& result) {
    return !result && result.error().template is<content_contracts::LibraryError::Busy>();
  };
  // The operation m is a remove_skill row, which an ingest commit would report as no rows. Getting
  // Busy instead shows that the write lock is asked for before the journal row is looked up.
  EXPECT_TRUE(busy(commit_ingest(store(), "m")));
  EXPECT_TRUE(busy(commit_managed_removal(store(), "m")));
  EXPECT_TRUE(busy(roll_back_managed_removal(store(), "m")));
  EXPECT_TRUE(busy(adopt_item_into_center(store(), "c", "a")));
  EXPECT_EQ(commit_skill_removal(store(), {"c", "h", "a", UnmanagedDecision::ignored}, "m"),
            std::unexpected(std::string("busy")));
  ASSERT_TRUE(other.execute_batch("ROLLBACK").has_value());
  EXPECT_EQ(library_rows(), rows);
  EXPECT_EQ(state("m"), "prepared");
}

// --- Linking --------------------------------------------------------------------------------

TEST_F(LibraryCatalogTest, LinkingToACenterWithAnOriginMakesTheItemAnotherOrigin) {
  item("first", 1, "managed");
  item("second");
  confirmed_translation("second", "Neu");
  center("c", "writer", "h");
  origin("c", "first");
  auto linked = repository().adopt_item("c", "second");
  ASSERT_TRUE(linked) << linked.error().message();
  // The returned center names its first origin, not the item that was just linked.
  EXPECT_EQ(*linked, snapshot("c", "writer", "h", "first"));
  EXPECT_EQ(decision("second"), "managed");
  EXPECT_EQ(count("SELECT count(*) FROM origins WHERE center_id = 'c'"), 2);
  // As with an ingest onto an existing center, the joining item's confirmed text is left out when
  // the center already has an origin.
  EXPECT_EQ(count("SELECT count(*) FROM center_description_translations"), 0);

  // Released on its own, the linked item leaves the skill to its first origin.
  ASSERT_TRUE(repository().prepare_managed_removal(
      removal("r", "second", snapshot("c", "writer", "h", "second"))));
  ASSERT_TRUE(repository().commit_prepared_removal("r"));
  EXPECT_EQ(decision("second"), "ignored");
  EXPECT_EQ(repository().center_of_item("first").value(), snapshot("c", "writer", "h", "first"));
  EXPECT_EQ(count("SELECT count(*) FROM origins"), 1);
}

// The counterpart to the test above: with no earlier origin, the item becomes the first one and
// its confirmed text moves onto the center.
TEST_F(LibraryCatalogTest, LinkingToACenterWithoutOriginMakesTheItemItsOrigin) {
  item("i");
  confirmed_translation("i", "Neu");
  center("c", "writer", "h");
  auto linked = repository().adopt_item("c", "i");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->origin_item_id, "i");
  EXPECT_EQ(
      text("SELECT confirmed_text FROM center_description_translations WHERE center_id = ?1", "c"),
      "Neu");
}

TEST_F(LibraryCatalogTest, LinkingFailsForAMissingCenterOrAnAbsentItem) {
  item("absent", 0);
  center("c", "writer", "h");
  const std::string rows = library_rows();
  // Both the center and the item are unusable here, and the error names the center, so the center
  // is checked first.
  EXPECT_EQ(outcome(repository().adopt_item("nope", "absent")),
            "library repository failed: Skill was not found: nope");
  EXPECT_EQ(outcome(repository().adopt_item("c", "absent")),
            "library repository failed: candidate was not found: absent");
  EXPECT_EQ(library_rows(), rows);
  // An item that is another skill's origin is not made this one's as well.
  item("elsewhere", 1, "managed");
  center("d", "reader", "h2");
  origin("d", "elsewhere");
  const std::string before = library_rows();
  // Asks only for some error, without fixing its text; what counts is that the rows stay as they
  // were.
  EXPECT_NE(outcome(repository().adopt_item("c", "elsewhere")), "");
  EXPECT_EQ(library_rows(), before);
}

}  // namespace library_catalog_test
}  // namespace corvane::persistence
