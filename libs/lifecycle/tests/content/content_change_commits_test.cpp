/*
 * Checks how a content change is committed to the store: a center moves from one artifact hash to
 * another together with its versions, applications, managed entries, origins and journal row. Each
 * test seeds a journal row, builds a mutation that names the hash it expects, commits it and reads
 * the tables back. The commit goes through only while the row is still prepared and the center
 * still has the expected hash; refused commits are checked for leaving rows as they were. Source
 * conflicts carry several members that move together, and the last tests cover the recorded
 * identity of entries on disk.
 */
#include "corvane/lifecycle/content/content_change_commits.hpp"

#include <gtest/gtest.h>

#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/persistence/testing/journal_test_support.hpp"
#include "corvane/platform/fs/entry_link.hpp"

namespace corvane::lifecycle {
namespace content_change_commits_test {

namespace fs = std::filesystem;

// Three made-up hashes that differ in their digit alone. Centers start at the first and are moved
// to the second; the third stands for a value that some other change has written.
const std::string k_old = "v2-" + std::string(64, '1');
const std::string k_new = "v2-" + std::string(64, '2');
const std::string k_third = "v2-" + std::string(64, '3');

class ContentChangeCommitsTest : public persistence::test_support::StoreTest {
 protected:
  // The items already have the new hash, so any of them can be the candidate for a change to it,
  // while both centers still have the old one. Just c1 gets an origin, an application and a
  // managed entry, so c2 shows how a center without such rows moves.
  void SetUp() override {
    persistence::test_support::StoreTest::SetUp();
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) "
        "VALUES ('s1', 'local', 'k', 'S', 'l', 'r', '{}', '{}', 'ready', 1)");
    for (const char* item : {"i1", "i2", "i3"}) {
      exec(
          "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
          "read_token_json, present) VALUES (?1, 's1', 'skill', 'pdf', ?1, ?2, '{}', 1)",
          item, k_new);
      exec("INSERT INTO decisions (item_id, decision) VALUES (?1, 'managed')", item);
    }
    for (const char* center : {"c1", "c2"}) {
      exec(
          "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
          "VALUES (?1, 'skill', ?1, ?1, ?2)",
          center, k_old);
    }
    exec("INSERT INTO origins VALUES ('c1', 'i1')");
    exec("INSERT INTO agent_applications VALUES ('c1', 'a', ?1)", k_old);
    // The target '/t' is a marker: a commit that moves the row replaces it with the new artifact's
    // path, and one that passes the row over leaves it.
    exec("INSERT INTO managed_entries VALUES ('a', 'c1', 'c1', '/e/a', '/t', ?1, NULL)", k_old);
  }

  // Builds a change from the old hash to the new one. The snapshot's hash is what the commit
  // compares with the center's row, so tests make a change stale by altering either side. Without
  // a version the center moves but no content version is written.
  persistence::ContentMutation member(const std::string& center, bool with_version = true) {
    persistence::ContentMutation m;
    m.center = persistence::CenterSnapshot{center, persistence::ContentKind::skill, center, k_old,
                                           std::nullopt};
    m.new_artifact_hash = k_new;
    m.reason = "center_changes";
    if (with_version) {
      m.versions.push_back(persistence::PreparedContentVersion{"v-" + center, center, k_new,
                                                               "rev-" + center, "sync", 7});
    }
    return m;
  }

  std::string center_hash(const std::string& id) {
    auto guard = store().lock_connection();
    return guard->connection()
        .query_row("SELECT artifact_hash FROM centers WHERE id = ?1",
                   persistence::read_first_column<std::string>, id)
        .value();
  }
  std::string new_target() {
    return persistence::artifact_path(store().content_root(), k_new).string();
  }
};

// One commit has to carry every dependent row along. If one stayed behind, the store would
// describe an agent's entry by content the center no longer has.
TEST_F(ContentChangeCommitsTest, AContentChangeMovesTheCenterItsRowsAndItsJournalRow) {
  seed_mutation("m1", "sync_skill", "prepared");
  // This check was made against the old content, so it says nothing about the new one. The commit
  // has to drop it, as the last count shows.
  exec(
      "INSERT INTO source_checks (center_id, state, checked_artifact_hash, checked_at) "
      "VALUES ('c1', 'unchanged', ?1, 1)",
      k_old);
  ASSERT_TRUE(commit_content_change(store(), member("c1"), "m1").has_value());
  EXPECT_EQ(center_hash("c1"), k_new);
  EXPECT_EQ(mutation("m1")->first, "committed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM content_versions WHERE center_id = 'c1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_applications WHERE applied_artifact_hash = '" +
                  k_new + "'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM managed_entries WHERE expected_target_path = '" +
                  new_target() + "'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_checks"), 0);
}

TEST_F(ContentChangeCommitsTest, AContentChangeWithoutItsPreparedRowWritesNothing) {
  // Recovery rolled the change back meanwhile, or it was never journaled.
  seed_mutation("rolled", "sync_skill", "rolled_back");
  // A row in another state and no row at all give the same error, since in both cases nothing
  // prepared is there to commit.
  for (const char* id : {"rolled", "none"}) {
    EXPECT_EQ(commit_content_change(store(), member("c1"), id).error(),
              "content change mutation is no longer prepared");
  }
  // The member itself is valid, so the center would have moved had the journal row not been
  // checked in the same commit.
  EXPECT_EQ(center_hash("c1"), k_old);
  EXPECT_EQ(mutation("rolled")->first, "rolled_back");
  EXPECT_EQ(count("SELECT COUNT(*) FROM content_versions"), 0);
}

TEST_F(ContentChangeCommitsTest, AMovedCenterOrAChangedCandidateIsStale) {
  seed_mutation("m1", "sync_skill", "prepared");
  persistence::ContentMutation moved = member("c1");
  // The mutation now expects the third hash while the row still has the old one, as if the center
  // had moved after the change was planned.
  moved.center.artifact_hash = k_third;
  EXPECT_EQ(commit_content_change(store(), moved, "m1").error(), k_center_changed_while_publishing);
  persistence::ContentMutation candidate = member("c1");
  candidate.candidate_item_id = "i2";
  // The candidate must have the very hash the center is to take. Here it has the third one while
  // the change goes to the second.
  exec("UPDATE items SET content_hash = ?1 WHERE id = 'i2'", k_third);
  EXPECT_EQ(commit_content_change(store(), candidate, "m1").error(), k_stale_candidate);
  // Tries the other half of the rule: the hash is set right again, but an item that is no longer
  // present cannot be the candidate either.
  exec("UPDATE items SET present = 0 WHERE id = 'i2'");
  exec("UPDATE items SET content_hash = ?1 WHERE id = 'i2'", k_new);
  EXPECT_EQ(commit_content_change(store(), candidate, "m1").error(), k_stale_candidate);
  // A stale change is refused without closing its journal row; the row stays prepared for whoever
  // handles the refusal.
  EXPECT_EQ(mutation("m1")->first, "prepared");
  EXPECT_EQ(count("SELECT COUNT(*) FROM content_versions"), 0);
}

TEST_F(ContentChangeCommitsTest, TheChosenCandidateBecomesTheOnlyOrigin) {
  seed_mutation("m1", "sync_skill", "prepared");
  persistence::ContentMutation candidate = member("c1");
  candidate.candidate_item_id = "i2";
  // All items are seeded as managed, so i2 is set to pending first. Otherwise the last check would
  // pass even if the commit never touched the decision.
  exec("UPDATE decisions SET decision = 'pending' WHERE item_id = 'i2'");
  ASSERT_TRUE(commit_content_change(store(), candidate, "m1").has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM origins WHERE center_id = 'c1' AND item_id = 'i2'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM origins WHERE center_id = 'c1'"), 1);
  // The former origin i1 is given up, so its decision goes back to pending instead of staying
  // managed without a center.
  EXPECT_EQ(count("SELECT COUNT(*) FROM decisions WHERE item_id = 'i1' AND decision = 'pending'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM decisions WHERE item_id = 'i2' AND decision = 'managed'"),
            1);
}

TEST_F(ContentChangeCommitsTest, ASourceConflictMovesEveryMemberOrNone) {
  seed_mutation("p1", "preserve_source_conflict", "prepared");
  persistence::ContentMutation first = member("c1");
  persistence::ContentMutation second = member("c2");
  // The second member is stale while the first is valid. As c1 comes first in the list, finding it
  // unmoved afterwards shows that nothing of a partly done commit is kept.
  exec("UPDATE centers SET artifact_hash = ?1 WHERE id = 'c2'", k_third);
  persistence::SourceConflictPreservationMutation payload{k_old, k_new, true, {first, second}};
  EXPECT_EQ(commit_source_conflict(payload, store(), "p1").error(), k_source_conflict_stale);
  EXPECT_EQ(center_hash("c1"), k_old);
  EXPECT_EQ(count("SELECT COUNT(*) FROM content_versions"), 0);
  EXPECT_EQ(mutation("p1")->first, "prepared");

  // Rows some other change already moved to a third hash keep it; a member without versions
  // moves its center all the same.
  exec("UPDATE centers SET artifact_hash = ?1 WHERE id = 'c2'", k_old);
  // Needs no condition, since the set-up inserts one application and one managed entry, both for
  // c1.
  exec("UPDATE agent_applications SET applied_artifact_hash = ?1", k_third);
  exec("UPDATE managed_entries SET expected_artifact_hash = ?1", k_third);
  payload.mutations = {first, member("c2", false)};
  ASSERT_TRUE(commit_source_conflict(payload, store(), "p1").has_value());
  EXPECT_EQ(center_hash("c2"), k_new);
  // Two members are committed but just c1 brings a version, so the count is 1.
  EXPECT_EQ(count("SELECT COUNT(*) FROM content_versions"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_applications WHERE applied_artifact_hash = '" +
                  k_third + "'"),
            1);
  // The entry's expected hash was the third one and not the old one, so the commit passed it over
  // and its target was not rewritten.
  EXPECT_EQ(count("SELECT COUNT(*) FROM managed_entries WHERE expected_target_path = '/t'"), 1);
  EXPECT_EQ(mutation("p1")->first, "committed");
}

// With no members there is nothing to move, yet the journal row is still checked: the prepared one
// becomes committed and the one already committed is refused.
TEST_F(ContentChangeCommitsTest, AnEmptyPreservationOnlyMarksItsPreparedRow) {
  seed_mutation("p1", "preserve_source_conflict", "prepared");
  seed_mutation("p2", "preserve_source_conflict", "committed");
  persistence::SourceConflictPreservationMutation empty{k_old, k_new, false, {}};
  ASSERT_TRUE(commit_source_conflict(empty, store(), "p1").has_value());
  EXPECT_EQ(mutation("p1")->first, "committed");
  EXPECT_EQ(commit_source_conflict(empty, store(), "p2").error(),
            "source conflict mutation is no longer prepared");
}

TEST_F(ContentChangeCommitsTest, APreservedSourceCheckMustBeBoundToThePreservedArtifact) {
  seed_mutation("p1", "preserve_source_conflict", "prepared");
  persistence::ContentMutation m = member("c1");
  // Starts without a checked hash and then tries three cases on the same row: no hash, the old
  // hash, and the new hash that the center is moving to. The refusals leave the row prepared, so
  // the last case can still commit.
  m.source_check = persistence::ContentSourceSnapshot{};
  m.source_check->state = persistence::SourceCheckState::unchanged;
  m.source_check->checked_at = 5;
  persistence::SourceConflictPreservationMutation payload{k_old, k_new, false, {m}};
  EXPECT_EQ(commit_source_conflict(payload, store(), "p1").error(),
            "source check is missing its center Artifact hash");
  // The payload holds its own copy of the member, so the hash has to be set there; changing m
  // would have no effect.
  payload.mutations[0].source_check->checked_artifact_hash = k_old;
  EXPECT_EQ(commit_source_conflict(payload, store(), "p1").error(),
            "source check is not bound to the preserved Artifact");
  payload.mutations[0].source_check->checked_artifact_hash = k_new;
  ASSERT_TRUE(commit_source_conflict(payload, store(), "p1").has_value());
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM source_checks WHERE checked_artifact_hash = '" + k_new + "'"), 1);
}

TEST_F(ContentChangeCommitsTest, AMemberIsReplacedOnlyInTheExpectedState) {
  persistence::ContentMutation first = member("c1");
  // Shares the center id with the first member and differs in its reason, which makes visible that
  // a replacement takes the first match and leaves the other alone.
  persistence::ContentMutation twin = member("c1", false);
  twin.reason = "twin";
  persistence::SourceConflictPreservationMutation payload{k_old, k_new, true, {first, twin}};
  seed_mutation("p1", "preserve_source_conflict", "prepared",
                persistence::encode_stored_record(payload).value());
  const std::string before = mutation("p1")->second;
  persistence::ContentMutation replacement = member("c1");
  replacement.reason = "replaced";
  // The row is prepared while the caller expects committed. The payload is compared as text
  // afterwards to show that it was not rewritten.
  EXPECT_EQ(commit_source_conflict_member(store(), "p1", "committed", replacement).error(),
            "source conflict mutation has changed state");
  EXPECT_EQ(mutation("p1")->second, before);
  EXPECT_EQ(commit_source_conflict_member(store(), "p1", "prepared", member("c9")).error(),
            "source conflict mutation member is missing");
  ASSERT_TRUE(commit_source_conflict_member(store(), "p1", "prepared", replacement).has_value());
  // Read back from the stored payload, as the replacement changes the journal row and not the
  // object held by the test. The row's state stays as it was.
  auto stored = persistence::decode_stored_record<persistence::SourceConflictPreservationMutation>(
      mutation("p1")->second);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->mutations[0].reason, "replaced");
  EXPECT_EQ(stored->mutations[1].reason, "twin");
  EXPECT_EQ(mutation("p1")->first, "prepared");
}

// An identity may be recorded only while the entry on disk, the transition and the managed row
// agree. The refusals each break one part, and the last call has them all in order.
TEST_F(ContentChangeCommitsTest, ARelinkedEntrysIdentityIsRecordedWhileItIsStillThere) {
  const fs::path artifact = persistence::artifact_path(store().content_root(), k_new);
  fs::create_directories(artifact);
  const fs::path entry = root_ / "agent" / "pdf";
  fs::create_directories(entry.parent_path());
  ASSERT_TRUE(platform::create_directory_link(artifact, entry).has_value());
  // The set-up's row has made-up paths. It is pointed at the real link first, so that the refusals
  // below come from what each call changes.
  exec("UPDATE managed_entries SET expected_target_path = ?1, entry_path = ?2", artifact.string(),
       entry.string());
  persistence::EntryTransition transition{"a", entry, "/t", artifact, true, std::nullopt};
  const persistence::EntryIdentity identity = read_entry_identity(entry).value();

  persistence::EntryTransition elsewhere = transition;
  // The link leads to the artifact, not to this target, so the identity belongs to something other
  // than the transition describes.
  elsewhere.new_target = "/other";
  EXPECT_EQ(record_restored_entry_identity(store(), "c1", elsewhere, identity).error(),
            "application_recovery_required");
  persistence::EntryIdentity other = identity;
  // One inode further stands for another object that has taken the same path since the identity
  // was read.
  other.inode += 1;
  EXPECT_EQ(record_restored_entry_identity(store(), "c1", transition, other).error(),
            "application_recovery_required");
  // The list has one transition, at index 0, so index 1 names none. That is answered with an error
  // instead of reading past the end.
  EXPECT_EQ(record_entry_identity_transaction(store(), "c1", {transition}, 1, identity).error(),
            "application_recovery_required");
  ASSERT_TRUE(record_entry_identity_transaction(store(), "c1", {transition}, 0, identity));
  EXPECT_EQ(count("SELECT COUNT(*) FROM managed_entries WHERE entry_identity_json = '" +
                  persistence::serialize_entry_identity(identity) + "'"),
            1);
}

TEST_F(ContentChangeCommitsTest, AControlledEntryWithoutAStagedLinkNeedsRecovery) {
  seed_mutation("m1", "restore_skill", "prepared");
  persistence::ContentMutation m = member("c1");
  // The entry is marked as controlled but its last field is empty, so the commit has no staged
  // link to go by and refuses.
  m.entries.push_back(
      persistence::EntryTransition{"a", "/e/a", "/t", new_target(), true, std::nullopt});
  EXPECT_EQ(commit_content_change(store(), m, "m1").error(), "application_recovery_required");
  // The refusal left m1 prepared, so the same mutation can be tried again. An entry that is not
  // controlled needs no staged link, and the commit goes through.
  m.entries[0].controlled = false;
  EXPECT_TRUE(commit_content_change(store(), m, "m1").has_value());
}

}  // namespace content_change_commits_test
}  // namespace corvane::lifecycle
