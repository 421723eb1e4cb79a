/*
 * Exercises the store-backed library repository: its lookups over centers, items and origins, and
 * the journal that carries ingests and removals through their states. An ingest is prepared first,
 * then gets a baseline version recorded and published, and ends up committed or rolled back;
 * several steps also exist in a batch form. The tests seed rows with the fixture's helpers and
 * check the returned values together with what is left behind: journal states, stored payloads and
 * version refs. Repository objects work on the fixture's one store, so the order of calls within a
 * test matters.
 */
#include "corvane/persistence/catalog/library_repository.hpp"

#include <gtest/gtest.h>

#include <map>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/catalog/content_versions.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"
#include "corvane/persistence/testing/catalog_test_support.hpp"

namespace corvane::persistence {
namespace library_repository_test {

using test_support::ok;
using test_support::snapshot;

// The tests with a real version ledger run this program, so they need Git at exactly this path.
const std::filesystem::path k_git = "/usr/bin/git";

class LibraryRepositoryTest : public test_support::CatalogTest {
 protected:
  StateStoreLibraryRepository repository() { return StateStoreLibraryRepository(store()); }

  // Builds an ingest that can be journaled but names no Git program. A test that wants versions
  // must set git_executable before it prepares the ingest. The artifact hash is read back from
  // ingest.center because the center parameter has already been moved from.
  PreparedIngest ingest(const std::string& id, const std::string& item_id, CenterSnapshot center) {
    PreparedIngest ingest;
    ingest.operation_id = id;
    ingest.center = std::move(center);
    ingest.origin_item_id = item_id;
    ingest.artifact.artifact_hash = ingest.center.artifact_hash;
    return ingest;
  }
};

// Each of the four columns gets a hash of its own, so a query that missed one table would fail for
// exactly one name in the loop. The row v2 repeats in-center, which shows that a hash found in two
// tables still gives a plain true.
TEST_F(LibraryRepositoryTest, ArtifactHashIsReferencedByAnyOfTheFourColumns) {
  center("c", "writer", "in-center");
  exec(
      "INSERT INTO content_versions VALUES ('v', 'c', 'in-version', 'rev', 'baseline', 1), "
      "('v2', 'c', 'in-center', 'rev2', 'baseline', 2)");
  exec("INSERT INTO agent_applications VALUES ('c', 'codex', 'in-application')");
  exec(
      "INSERT INTO managed_entries (agent_id, entry_name, center_id, entry_path, "
      "expected_target_path, expected_artifact_hash) VALUES ('codex', 'w', 'c', '/e', '/t', "
      "'in-entry')");
  for (const char* hash : {"in-center", "in-version", "in-application", "in-entry"}) {
    EXPECT_EQ(artifact_hash_referenced(store(), hash), true) << hash;
  }
  EXPECT_EQ(artifact_hash_referenced(store(), "nowhere"), false);
  // Hashes are compared with case: the stored in-center does not match its upper-case spelling.
  EXPECT_EQ(artifact_hash_referenced(store(), "IN-CENTER"), false);
}

// An item owns its artifact exclusively when it is the only origin of its center and no other
// center holds the same hash. Otherwise the answer is an empty optional inside a successful
// result, not an error.
TEST_F(LibraryRepositoryTest, ExclusiveArtifactOnlyForASingleOriginAndAnUnsharedHash) {
  for (const char* id :
       {"alone", "shared-origin-1", "shared-origin-2", "same-hash", "other", "no-origin"}) {
    item(id);
  }
  center("c1", "one", "h1");
  origin("c1", "alone");
  center("c2", "two", "h2");
  origin("c2", "shared-origin-1");
  origin("c2", "shared-origin-2");
  // c3 and c4 have one origin each but share h3, so the origin count alone would wrongly call h3
  // exclusive to same-hash.
  center("c3", "three", "h3");
  origin("c3", "same-hash");
  center("c4", "four", "h3");
  origin("c4", "other");
  auto repo = repository();
  EXPECT_EQ(ok(repo.exclusive_artifact_of_item("alone")), std::optional<std::string>("h1"));
  // c2 still has shared-origin-2 as an origin, so h2 does not belong to this item alone.
  EXPECT_EQ(ok(repo.exclusive_artifact_of_item("shared-origin-1")), std::optional<std::string>());
  EXPECT_EQ(ok(repo.exclusive_artifact_of_item("same-hash")), std::optional<std::string>());
  // This item exists but has no center, which also counts as nothing exclusive.
  EXPECT_EQ(ok(repo.exclusive_artifact_of_item("no-origin")), std::optional<std::string>());
}

TEST_F(LibraryRepositoryTest, CenterByNameMatchesTheNameKeyAndReportsTheLowestOrigin) {
  item("b");
  item("a");
  // These rows are written by hand because the shown name and its key must differ: the key is
  // lower case and holds the accented letter as the single composed character, bytes C3 A9.
  exec(
      "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) VALUES "
      "('c', 'skill', 'Caf\xC3\xA9 Writer', 'caf\xC3\xA9 writer', 'h'), "
      "('lonely', 'skill', 'Lonely', 'lonely', 'h2')");
  // The higher id goes in first, so reporting a below cannot come from insertion order.
  origin("c", "b");
  origin("c", "a");
  auto repo = repository();
  // Upper case and the decomposed "e" with a combining acute accent give the same key.
  EXPECT_EQ(ok(repo.center_by_name("CAFE\xCC\x81 WRITER")),
            std::optional(snapshot("c", "Caf\xC3\xA9 Writer", "h", "a")));
  // A center without origins is still found; its snapshot simply carries no origin item.
  EXPECT_EQ(ok(repo.center_by_name("lonely")), std::optional(snapshot("lonely", "Lonely", "h2")));
  EXPECT_EQ(ok(repo.center_by_name("nobody")), std::optional<CenterSnapshot>());
  // A lookup by item reports the item that was asked for, so b comes back here although a is the
  // lowest origin.
  EXPECT_EQ(ok(repo.center_of_item("b")),
            std::optional(snapshot("c", "Caf\xC3\xA9 Writer", "h", "b")));
  EXPECT_EQ(ok(repo.center_of_item("none")), std::optional<CenterSnapshot>());
  EXPECT_EQ(ok(repo.count_origins("c")), 2u);
  EXPECT_EQ(ok(repo.count_origins("lonely")), 0u);
}

TEST_F(LibraryRepositoryTest, OriginsOfItemsKeepTheGivenOrderAndSkipItemsWithoutOrigin) {
  for (const char* id : {"x", "y", "z"}) item(id);
  center("c1", "one", "h1");
  center("c2", "two", "h2");
  origin("c2", "x");
  origin("c1", "z");
  // The pair for x was inserted first, yet z leads because the request names it first. Neither y,
  // which has no origin, nor the unknown id leaves a gap, so the result can be shorter than the
  // request and positions must not be matched by index.
  EXPECT_EQ(ok(repository().origins_of_items({"z", "y", "x", "unknown"})),
            (std::vector<OriginPair>{{"c1", "z"}, {"c2", "x"}}));
}

// The two listings stop at different states: a committed ingest is finished and left out, while a
// committed removal is still pending and drops out once completed.
TEST_F(LibraryRepositoryTest, ListingsOfUnfinishedIngestsAndRemovals) {
  auto repo = repository();
  // Prepared in the order b, a so that the listing, which returns a first, shows its own ordering
  // by operation id.
  ASSERT_TRUE(repo.prepare_ingest(ingest("b", "i", snapshot("c", "n", "h"))));
  ASSERT_TRUE(repo.prepare_ingest(ingest("a", "i", snapshot("c", "n", "h"))));
  seed_mutation("z", "ingest", "committed", "{}");
  auto ingests = repo.list_prepared_ingests();
  ASSERT_TRUE(ingests) << ingests.error().message();
  ASSERT_EQ(ingests->size(), 2u);
  EXPECT_EQ((*ingests)[0].operation_id, "a");
  // Comparing the whole record checks that its fields survive being written to the journal and
  // read back.
  EXPECT_EQ((*ingests)[1], ingest("b", "i", snapshot("c", "n", "h")));

  PreparedRemoval removal;
  removal.operation_id = "r1";
  removal.item_id = "i";
  ASSERT_TRUE(repo.prepare_managed_removal(removal));
  // Seeded as raw JSON to place a removal directly in the committed state; the decision text must
  // decode to the enum value checked below.
  seed_mutation("r2", "remove_managed", "committed",
                "{\"operation_id\":\"r2\",\"item_id\":\"j\",\"decision\":\"ignored\","
                "\"skill_intents\":{\"codex\":true}}");
  seed_mutation("r3", "remove_managed", "completed", "{}");
  auto removals = repo.list_pending_removals();
  ASSERT_TRUE(removals) << removals.error().message();
  ASSERT_EQ(removals->size(), 2u);
  EXPECT_EQ((*removals)[0], (PendingRemoval{MutationState::prepared, removal}));
  EXPECT_EQ((*removals)[1].state, MutationState::committed);
  EXPECT_EQ((*removals)[1].removal.decision, UnmanagedDecision::ignored);

  // The payload is an array where a record is expected. One row that cannot be decoded fails the
  // whole listing, although a and b are still readable.
  seed_mutation("c", "ingest", "prepared", "[]");
  EXPECT_FALSE(repo.list_prepared_ingests());
}

// Takes one ingest to rolled_back and then repeats the steps. Rolling back again succeeds and
// changes nothing, while recording and publishing are refused.
TEST_F(LibraryRepositoryTest, IngestStepsOutsidePreparedStateAndWithoutGit) {
  auto repo = repository();
  ASSERT_TRUE(repo.prepare_ingest(ingest("m", "i", snapshot("c", "n", "h"))));
  // Without a Git program there is no version to record, publish or undo.
  ASSERT_TRUE(repo.record_ingest_baseline("m"));
  ASSERT_TRUE(repo.publish_ingest_version("m"));
  ASSERT_TRUE(repo.roll_back_ingest("m"));
  EXPECT_EQ(state("m"), "rolled_back");
  ASSERT_TRUE(repo.roll_back_ingest("m"));  // no longer prepared: left alone
  EXPECT_EQ(state("m"), "rolled_back");
  // Recording finds the row and names its state. Publishing reports no rows for the same
  // operation, the same text that recording gives for an id that was never journaled.
  EXPECT_EQ(repo.record_ingest_baseline("m").error().message(),
            "library repository failed: operation m is rolled_back");
  EXPECT_EQ(repo.publish_ingest_version("m").error().message(),
            "library repository failed: Query returned no rows");
  EXPECT_EQ(repo.record_ingest_baseline("never").error().message(),
            "library repository failed: Query returned no rows");
}

TEST_F(LibraryRepositoryTest, BaselineFailureLeavesTheIngestPrepared) {
  StateStoreLibraryRepository repo(
      store(),
      [](const StateStore&, const std::filesystem::path&,
         const CenterSnapshot&) -> base::MessageResult<ContentBaseline> {
        return std::unexpected(std::string("version_git_failed: boom"));
      });
  auto prepared = ingest("m", "i", snapshot("c", "n", "h"));
  // The path must be set even though the injected function never runs Git: without it the baseline
  // step would be passed over and report success.
  prepared.git_executable = k_git;
  ASSERT_TRUE(repo.prepare_ingest(prepared));
  // Kept to compare with the row after the failure, since a failed baseline must change neither
  // the state nor the journaled payload.
  const auto payload = mutation("m")->second;
  EXPECT_EQ(repo.record_ingest_baseline("m").error().message(),
            "library repository failed: version_git_failed: boom");
  EXPECT_EQ(mutation("m"), (std::pair<std::string, std::string>{"prepared", payload}));
}

// The whole road of an ingest through a real version ledger: the baseline is recorded and
// journaled, the ref moves when published and goes back when the ingest is rolled back.
TEST_F(LibraryRepositoryTest, IngestRecordsPublishesAndRewindsItsVersionInTheLedger) {
  // A real baseline needs real content, so the bundle is staged and then published under the
  // content root before the ingest refers to its hash.
  auto staged = stage_artifact(store().content_root(), "op", testing::sample_bundle());
  ASSERT_TRUE(staged);
  ASSERT_TRUE(publish_staged_artifact(store().content_root(), *staged));
  item("i");
  auto repo = repository();
  auto prepared = ingest("m", "i", snapshot("center-1", "Sample", staged->artifact_hash, "i"));
  prepared.git_executable = k_git;
  ASSERT_TRUE(repo.prepare_ingest(prepared));
  auto recorded = repo.record_ingest_baseline("m");
  ASSERT_TRUE(recorded) << recorded.error().message();

  const auto journaled = decode_stored_record<PreparedIngest>(mutation("m")->second);
  ASSERT_TRUE(journaled);
  ASSERT_TRUE(journaled->version);
  // The center had no ref before this ingest, so there is no earlier revision to return to. That
  // is why the rollback below leaves the ref absent instead of pointing at an older version.
  EXPECT_EQ(journaled->previous_version_ref, std::nullopt);
  EXPECT_EQ(journaled->version->reason, "baseline");
  EXPECT_EQ(journaled->version->center_id, "center-1");
  EXPECT_EQ(journaled->version->artifact_hash, staged->artifact_hash);

  const auto ledger = version_ledger_of(store(), store().process_owner());
  ASSERT_TRUE(repo.publish_ingest_version("m"));
  EXPECT_EQ(ok(read_version_ref(ledger, k_git, "center-1")),
            std::optional<std::string>(journaled->version->git_revision));
  ASSERT_TRUE(repo.roll_back_ingest("m"));
  EXPECT_EQ(ok(read_version_ref(ledger, k_git, "center-1")), std::optional<std::string>());
  EXPECT_EQ(state("m"), "rolled_back");
}

// Rolling back may only undo the ingest's own ref move. Once the ref points at another version,
// the call fails, the operation stays prepared and the newer version keeps the ref.
TEST_F(LibraryRepositoryTest, RollBackStopsWhenTheVersionRefMovedElsewhere) {
  auto staged = stage_artifact(store().content_root(), "op", testing::sample_bundle());
  ASSERT_TRUE(staged);
  ASSERT_TRUE(publish_staged_artifact(store().content_root(), *staged));
  auto repo = repository();
  auto prepared = ingest("m", "i", snapshot("center-1", "Sample", staged->artifact_hash));
  prepared.git_executable = k_git;
  ASSERT_TRUE(repo.prepare_ingest(prepared));
  ASSERT_TRUE(repo.record_ingest_baseline("m"));
  ASSERT_TRUE(repo.publish_ingest_version("m"));
  const auto ledger = version_ledger_of(store(), store().process_owner());
  const auto published = ok(read_version_ref(ledger, k_git, "center-1"));
  // Records a second version of the same artifact with the reason edit; the ref is then moved from
  // the published revision to this one, as a later change to the center would do.
  auto later = record_content_version(ledger, k_git, "center-1", staged->artifact_hash, "edit",
                                      true, std::nullopt);
  ASSERT_TRUE(later && later->version);
  ASSERT_TRUE(set_version_ref(ledger, k_git, "center-1", published, later->version->git_revision));

  EXPECT_EQ(repo.roll_back_ingest("m").error().message(),
            "library repository failed: version_ref_changed");
  EXPECT_EQ(state("m"), "prepared");
  EXPECT_EQ(ok(read_version_ref(ledger, k_git, "center-1")),
            std::optional(later->version->git_revision));
}

// Many ingests through one journal transaction, one Git process for the new centers'
// baselines, and one commit transaction.
TEST_F(LibraryRepositoryTest, ABatchOfIngestsVersionsEachCenterOnceAndCommitsInOrder) {
  std::vector<std::string> hashes;
  // Different text in the first file gives each bundle its own hash. Inside this loop the variable
  // hides the fixture's text() helper, which is used again after the loop.
  for (const std::string text : {"one", "two", "three"}) {
    ContentBundle bundle = testing::sample_bundle();
    bundle.files[0].bytes = text;
    auto staged = stage_artifact(store().content_root(), "op-" + text, bundle);
    ASSERT_TRUE(staged);
    ASSERT_TRUE(publish_staged_artifact(store().content_root(), *staged));
    hashes.push_back(staged->artifact_hash);
  }
  for (const char* id : {"i1", "i2", "i3", "i4"}) item(id);
  // A center the library already holds, without a version yet.
  center("stored", "stored", hashes[2]);
  std::vector<PreparedIngest> ingests = {
      ingest("m1", "i1", snapshot("new-1", "One", hashes[0], "i1")),
      ingest("m2", "i2", snapshot("new-2", "Two", hashes[1], "i2")),
      // Joins the center that m1 creates: it records no second baseline.
      ingest("m3", "i3", snapshot("new-1", "One", hashes[0], "i3")),
      ingest("m4", "i4", snapshot("stored", "stored", hashes[2], "i4")),
  };
  for (auto& prepared : ingests) prepared.git_executable = k_git;
  auto repo = repository();
  ASSERT_TRUE(repo.prepare_ingests(ingests));
  for (const char* id : {"m1", "m2", "m3", "m4"}) EXPECT_EQ(state(id), "prepared") << id;

  // The batch step also moves the refs: they are checked below with no call to
  // publish_ingest_version in between.
  auto recorded = repo.record_ingest_versions({"m1", "m2", "m3", "m4"});
  ASSERT_TRUE(recorded) << recorded.error().message();
  const auto ledger = version_ledger_of(store(), store().process_owner());
  std::map<std::string, std::optional<PreparedIngestVersion>> versions;
  for (const char* id : {"m1", "m2", "m3", "m4"}) {
    auto journaled = decode_stored_record<PreparedIngest>(mutation(id)->second);
    ASSERT_TRUE(journaled);
    versions[id] = journaled->version;
    if (journaled->version) {
      EXPECT_EQ(journaled->version->reason, "baseline");
      EXPECT_EQ(ok(read_version_ref(ledger, k_git, journaled->center.id)),
                std::optional(journaled->version->git_revision))
          << id;
    }
  }
  EXPECT_TRUE(versions["m1"] && versions["m2"] && versions["m4"]);
  // The baseline journaled with m1 already covers new-1, so an ingest that names a Git program can
  // still have no version. Code that reads the journal has to accept that.
  EXPECT_FALSE(versions["m3"]);

  const IngestCommits commits = repo.commit_prepared_ingests({"m1", "m2", "m3", "m4"});
  ASSERT_FALSE(commits.failure) << commits.failure->message();
  ASSERT_EQ(commits.committed.size(), 4u);
  // Results follow the order of the given ids, so index 2 is m3, which reports the center it
  // joined.
  EXPECT_EQ(commits.committed[2].id, "new-1");
  for (const char* id : {"m1", "m2", "m3", "m4"}) EXPECT_EQ(state(id), "committed") << id;
  for (const char* id : {"i1", "i2", "i3", "i4"}) EXPECT_EQ(decision(id), "managed") << id;
  // Four ingests leave three version rows, one for each center. The condition ?1 = ?1 is true for
  // the bound x and only uses up the parameter that the helper passes; the inner ORDER BY fixes
  // the order of the joined ids.
  EXPECT_EQ(text("SELECT group_concat(center_id, ',') FROM (SELECT center_id FROM "
                 "content_versions WHERE ?1 = ?1 ORDER BY center_id)",
                 "x"),
            "new-1,new-2,stored");
}

TEST_F(LibraryRepositoryTest, ABatchCommitStopsAtTheFirstIngestThatFails) {
  for (const char* id : {"i1", "i2", "i3"}) item(id);
  auto repo = repository();
  ASSERT_TRUE(repo.prepare_ingests({ingest("m1", "i1", snapshot("c1", "one", "h1", "i1")),
                                    ingest("m3", "i3", snapshot("c3", "three", "h3", "i3"))}));
  // The unknown id sits between two good ones, which separates three outcomes: m1 stays committed,
  // the failure is reported next to it, and m3 is not attempted. A caller must read both the
  // committed list and the failure.
  const IngestCommits commits = repo.commit_prepared_ingests({"m1", "missing", "m3"});
  ASSERT_EQ(commits.committed.size(), 1u);
  EXPECT_EQ(commits.committed[0].id, "c1");
  ASSERT_TRUE(commits.failure);
  EXPECT_EQ(commits.failure->message(), "library repository failed: Query returned no rows");
  EXPECT_EQ(state("m1"), "committed");
  EXPECT_EQ(state("m3"), "prepared");
  EXPECT_EQ(decision("i1"), "managed");
  EXPECT_EQ(decision("i3"), "pending");

  // A repeated id in one journal transaction refuses the whole batch.
  const std::string before = library_rows();
  // The two entries are identical, so equal duplicates are refused too and not merged. The
  // unchanged rows show that the first m5 was not kept either.
  EXPECT_FALSE(repo.prepare_ingests({ingest("m5", "i2", snapshot("c5", "five", "h5", "i2")),
                                     ingest("m5", "i2", snapshot("c5", "five", "h5", "i2"))}));
  EXPECT_EQ(library_rows(), before);
}

}  // namespace library_repository_test
}  // namespace corvane::persistence
