/*
 * Runs the lifecycle commit functions against a real store and checks both their result and the
 * rows they leave behind. Each test seeds a journal row in the mutations table, builds an
 * in-memory plan, commits it, then counts rows and reads the journal state back. The fixtures
 * build on one another: the first seeds a center and its artifact directory, and the two derived
 * from it add what conflict resolution and original restore need. A recurring pattern is to
 * provoke a refusal first and then show that nothing was written, sometimes by committing
 * successfully under the same mutation id.
 */
#include "corvane/lifecycle/batches/application_commits.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "corvane/lifecycle/entries/application_rows.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/testing/journal_test_support.hpp"
#include "corvane/platform/fs/entry_link.hpp"

namespace corvane::lifecycle {
namespace application_commits_test {

namespace fs = std::filesystem;

// Shared by the center row, the artifact directory and the application rows, so a hash comparison
// between them agrees unless a test changes one side.
const std::string k_hash = "v2-" + std::string(64, 'a');
const persistence::ApplicationPlan k_noop{persistence::ApplicationPlanKind::noop, false};
const persistence::ApplicationPlan k_enable{persistence::ApplicationPlanKind::enable, false};

// Base fixture with one center, c1, stored both as a row and as the center_ snapshot. The two must
// describe the same id, name and hash, because plans are built from the snapshot while commits run
// against the row.
class ApplicationCommitsTest : public persistence::test_support::StoreTest {
 protected:
  void SetUp() override {
    // Must come first, since the insert and the artifact path below already use the store.
    persistence::test_support::StoreTest::SetUp();
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES ('c1', 'skill', 'pdf', 'pdf', ?1)",
        k_hash);
    // The directory has to exist on disk because enabled() creates links that point at it.
    artifact_ = persistence::artifact_path(store().content_root(), k_hash);
    fs::create_directories(artifact_);
    std::ofstream(artifact_ / "SKILL.md") << "skill";
    center_ = persistence::CenterSnapshot{"c1", persistence::ContentKind::skill, "pdf", k_hash,
                                          std::nullopt};
  }

  // Plans an entry at home/<agent>/pdf that targets the artifact. Only the parent directory is
  // created; the entry path itself stays free so that a test can decide whether a link exists
  // there.
  persistence::AgentEntryPlan entry(const std::string& agent) {
    persistence::AgentEntryPlan p;
    p.agent_id = agent;
    p.home_path = root_ / "home";
    p.root_path = root_ / "home" / agent;
    p.entry_path = p.root_path / "pdf";
    p.target_path = artifact_;
    fs::create_directories(p.root_path);
    return p;
  }
  // An Enable target whose link exists, with the identity the lifecycle recorded.
  persistence::BatchTarget enabled(const std::string& agent) {
    // Call this once per agent in a test: entry() gives the same path for the same agent, so a
    // second call would try to create a link where one already stands.
    persistence::BatchTarget t{center_, entry(agent), k_enable, {}, {}, {}, {}, {}};
    EXPECT_TRUE(platform::create_directory_link(artifact_, t.entry.entry_path).has_value());
    t.created_identity = read_entry_identity(t.entry.entry_path).value();
    return t;
  }
  // The table name is concatenated into the SQL, so pass only literal table names.
  std::int64_t rows(const char* table) {
    return count(std::string("SELECT COUNT(*) FROM ") + table);
  }

  fs::path artifact_;
  persistence::CenterSnapshot center_;
};

TEST_F(ApplicationCommitsTest, ABatchCommitsOnlyItsOwnPreparedRow) {
  seed_mutation("b1", "set_skill_applications", "prepared");
  seed_mutation("b2", "set_skill_applications", "rolled_back");
  seed_mutation("b3", "sync_skill", "prepared");
  // A batch with no targets still moves its journal row from prepared to committed.
  persistence::BatchMutation empty{"fp", {}, {}};
  ASSERT_TRUE(commit_application_mutation(empty, store(), "b1").has_value());
  EXPECT_EQ(mutation("b1")->first, "committed");
  // This target is complete and could be committed, so the refusals below come from the journal
  // row alone: b2 is in the wrong state, b3 belongs to another operation, and "none" has no row.
  persistence::BatchMutation one{"fp", {enabled("a")}, {}};
  for (const char* id : {"b2", "b3", "none"}) {
    EXPECT_EQ(commit_application_mutation(one, store(), id).error(),
              k_application_recovery_required)
        << id;
  }
  EXPECT_EQ(rows("agent_applications"), 0);
  EXPECT_EQ(mutation("b2")->first, "rolled_back");
}

TEST_F(ApplicationCommitsTest, NoopTargetsWriteNothingButTheirNamesAreChecked) {
  seed_mutation("b1", "set_skill_applications", "prepared");
  // No link is created and no identity is recorded, which a noop target does not need.
  persistence::BatchTarget noop{center_, entry("a"), k_noop, {}, {}, {}, {}, {}};
  ASSERT_TRUE(
      commit_application_mutation(persistence::BatchMutation{"fp", {noop}, {}}, store(), "b1"));
  // Counts cannot be negative, so a sum of zero proves that each of the three tables is empty.
  EXPECT_EQ(rows("agent_applications") + rows("managed_entries") + rows("agent_skill_intents"), 0);
  // A second row is needed because b1 is already committed and would be refused for its state
  // before showing anything about the name.
  seed_mutation("b2", "set_skill_applications", "prepared");
  // The root path has no filename, so no entry name can be derived from it.
  noop.entry.entry_path = "/";
  EXPECT_EQ(commit_application_mutation(persistence::BatchMutation{"fp", {noop}, {}}, store(), "b2")
                .error(),
            k_entry_name_invalid);
}

// Tries three targets that each lack something different: an adoption without a recorded identity,
// an enable without one, and an enable that has its identity but an empty replacement. All three
// reuse b1, which works because a refused commit leaves the row prepared.
TEST_F(ApplicationCommitsTest, IdentitiesMustBeRecordedBeforeRowsAreWritten) {
  seed_mutation("b1", "set_skill_applications", "prepared");
  persistence::BatchTarget adopt{
      center_,
      entry("a"),
      persistence::ApplicationPlan{persistence::ApplicationPlanKind::adopt_same_content},
      persistence::SameContentAdoption{"{}", k_hash},
      {},
      {},
      {},
      {}};
  EXPECT_EQ(
      commit_application_mutation(persistence::BatchMutation{"fp", {adopt}, {}}, store(), "b1")
          .error(),
      k_application_recovery_required);
  persistence::BatchTarget bare{center_, entry("b"), k_enable, {}, {}, {}, {}, {}};
  EXPECT_EQ(commit_application_mutation(persistence::BatchMutation{"fp", {bare}, {}}, store(), "b1")
                .error(),
            k_application_recovery_required);
  persistence::BatchTarget unstaged = enabled("c");
  unstaged.replacement = persistence::Replacement{};
  EXPECT_EQ(
      commit_application_mutation(persistence::BatchMutation{"fp", {unstaged}, {}}, store(), "b1")
          .error(),
      k_application_recovery_required);
  EXPECT_EQ(mutation("b1")->first, "prepared");
}

TEST_F(ApplicationCommitsTest, AFailingThirdTargetRollsBackTheFirstTwo) {
  seed_mutation("b1", "set_skill_applications", "prepared");
  // Has no created identity, so it fails only after two valid targets have come before it in the
  // batch.
  persistence::BatchTarget third{center_, entry("c"), k_enable, {}, {}, {}, {}, {}};
  persistence::BatchMutation batch{"fp", {enabled("a"), enabled("b"), third}, {}};
  EXPECT_EQ(commit_application_mutation(batch, store(), "b1").error(),
            k_application_recovery_required);
  EXPECT_EQ(rows("agent_applications"), 0);
  // Without the bad target the same batch commits under the same mutation id, giving two rows per
  // table. Leftovers from the failed attempt would show up here.
  batch.targets.pop_back();
  ASSERT_TRUE(commit_application_mutation(batch, store(), "b1").has_value());
  EXPECT_EQ(rows("agent_applications"), 2);
  EXPECT_EQ(rows("managed_entries"), 2);
}

// Adds a source and one present item, i1, which serves as the candidate that a conflict resolution
// retires.
class AgentConflictCommitTest : public ApplicationCommitsTest {
 protected:
  void SetUp() override {
    ApplicationCommitsTest::SetUp();
    // The item below names s1 as its source, so the source goes in first.
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) "
        "VALUES ('s1', 'agent-fs', 'k', 'S', 'l', 'r', '{}', '{}', 'ready', 1)");
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES ('i1', 's1', 'skill', 'pdf', 'pdf', '', '{}', 1)");
  }
  // Builds the rename variant: rename_path is set and no creation is given. A test that wants the
  // entry replaced by a link must reset rename_path and supply a creation.
  persistence::AgentConflictMutation conflict() {
    persistence::AgentConflictMutation m;
    m.center = center_;
    m.entry = entry("a");
    m.new_hash = k_hash;
    m.candidate_item_id = "i1";
    persistence::OriginalContent original;
    original.id = "o1";
    original.center_id = "c1";
    original.name = "pdf";
    // Copies the entry, so m.entry has to be filled in before this point.
    original.entry = m.entry;
    original.content_hash = k_hash;
    m.original_content = original;
    m.rename_path = root_ / "home" / "a" / "pdf-2";
    return m;
  }
};

TEST_F(AgentConflictCommitTest, ARenamedConflictSavesTheOriginalAndRetiresTheCandidate) {
  seed_mutation("r1", "resolve_agent_conflict", "prepared");
  ASSERT_TRUE(commit_agent_conflict_resolution(conflict(), store(), "r1").has_value());
  EXPECT_EQ(rows("agent_original_contents"), 1);
  // After a rename the center is not applied to the agent, so no application, entry or intent row
  // appears.
  EXPECT_EQ(rows("agent_applications") + rows("managed_entries") + rows("agent_skill_intents"), 0);
  EXPECT_EQ(count("SELECT present FROM items WHERE id = 'i1'"), 0);
  EXPECT_EQ(mutation("r1")->first, "committed");
}

TEST_F(AgentConflictCommitTest, ARetiredCandidateIsStaleAndKeepsNothing) {
  seed_mutation("r1", "resolve_agent_conflict", "prepared");
  // Makes the candidate stale before the commit. The original must then not be saved either, and
  // the journal row stays prepared.
  exec("UPDATE items SET present = 0");
  EXPECT_EQ(commit_agent_conflict_resolution(conflict(), store(), "r1").error(),
            k_agent_conflict_stale);
  EXPECT_EQ(rows("agent_original_contents"), 0);
  EXPECT_EQ(mutation("r1")->first, "prepared");
}

TEST_F(AgentConflictCommitTest, AResolvedEntryNeedsItsStagedIdentity) {
  seed_mutation("r1", "resolve_agent_conflict", "prepared");
  persistence::AgentConflictMutation m = conflict();
  // Without a rename the commit expects a creation with a recorded identity, which is still
  // missing here.
  m.rename_path.reset();
  EXPECT_EQ(commit_agent_conflict_resolution(m, store(), "r1").error(),
            k_application_recovery_required);
  // The link must exist before the creation is built, because its identity is read from disk.
  ASSERT_TRUE(platform::create_directory_link(artifact_, m.entry.entry_path).has_value());
  m.creation = persistence::EntryCreation{m.entry.entry_path, artifact_, root_ / "staging",
                                          read_entry_identity(m.entry.entry_path).value(), false};
  ASSERT_TRUE(commit_agent_conflict_resolution(m, store(), "r1").has_value());
  // count() returns the first column of the query, so here it reads the flag itself, not a number
  // of rows.
  EXPECT_EQ(count("SELECT enabled FROM agent_skill_intents WHERE agent_id = 'a'"), 1);
  EXPECT_EQ(rows("managed_entries"), 1);
}

class OriginalRestoreCommitTest : public ApplicationCommitsTest {
 protected:
  persistence::Restore restore(bool exported) {
    persistence::Restore r;
    r.request.original_id = "o1";
    r.request.center = center_;
    r.request.entry = entry("a");
    // The request id doubles as the mutation id; commit_original_restore takes no separate one, so
    // tests seed the journal row as q1.
    r.request.request_id = "q1";
    if (exported) r.request.export_to = root_ / "export";
    return r;
  }
  void saved_original() {
    exec(
        "INSERT INTO agent_original_contents (id, center_id, agent_id, record_json) "
        "VALUES ('o1', 'c1', 'a', '{}')");
  }
  // Seeds the state of an agent that already has the skill. The inserts are positional and depend
  // on the column order of both tables.
  void applied() {
    exec("INSERT INTO agent_applications VALUES ('c1', 'a', ?1)", k_hash);
    // The paths /e and /t differ from those entry() produces, yet the restore test expects this
    // row to go, so removal does not depend on matching paths.
    exec("INSERT INTO managed_entries VALUES ('a', 'pdf', 'c1', '/e', '/t', ?1, NULL)", k_hash);
  }
};

TEST_F(OriginalRestoreCommitTest, AnExportLeavesTheApplicationRowsAlone) {
  saved_original();
  applied();
  seed_mutation("q1", "restore_agent_original", "prepared");
  ASSERT_TRUE(commit_original_restore(restore(true), store()).has_value());
  EXPECT_EQ(rows("agent_applications"), 1);
  // The saved original is used up by an export too, although the application stays.
  EXPECT_EQ(rows("agent_original_contents"), 0);
  EXPECT_EQ(mutation("q1")->first, "committed");
}

TEST_F(OriginalRestoreCommitTest, ARestoreRemovesTheSkillFromTheAgent) {
  saved_original();
  applied();
  seed_mutation("q1", "restore_agent_original", "prepared");
  ASSERT_TRUE(commit_original_restore(restore(false), store()).has_value());
  EXPECT_EQ(rows("agent_applications") + rows("managed_entries"), 0);
  EXPECT_EQ(count("SELECT enabled FROM agent_skill_intents WHERE agent_id = 'a'"), 0);
}

// Covers two separate refusals: first the journal row is prepared but the original is absent, then
// the original exists but the journal row is rolled back. The application row survives both.
TEST_F(OriginalRestoreCommitTest, AGoneOriginalOrAnUnjournaledRestoreChangesNothing) {
  applied();
  seed_mutation("q1", "restore_agent_original", "prepared");
  EXPECT_EQ(commit_original_restore(restore(false), store()).error(), k_agent_conflict_stale);
  EXPECT_EQ(rows("agent_applications"), 1);
  saved_original();
  exec("UPDATE mutations SET state = 'rolled_back'");
  EXPECT_EQ(commit_original_restore(restore(false), store()).error(),
            k_application_recovery_required);
  EXPECT_EQ(rows("agent_original_contents"), 1);
  EXPECT_EQ(rows("agent_applications"), 1);
}

TEST_F(ApplicationCommitsTest, ARecreatedEntrysIdentityReplacesExactlyTheRecordedOne) {
  persistence::BatchTarget target{center_, entry("a"), k_enable, {}, {}, {}, {}, {}};
  // Uses the target's own entry and target paths, since the update looks for a row that matches
  // them.
  exec("INSERT INTO managed_entries VALUES ('a', 'pdf', 'c1', ?1, ?2, ?3, NULL)",
       target.entry.entry_path.string(), artifact_.string(), k_hash);
  // Unlike the commits above, this update works on a mutation that is already committed.
  seed_mutation("b1", "set_skill_applications", "committed", "{}");
  const std::string fresh = "{\"device\":1,\"inode\":2}";
  // The row holds no identity, so only an absent old identity matches it.
  EXPECT_EQ(update_entry_identity_and_payload(store(), target, fresh, std::string("{}"), "b1",
                                              "{\"n\":1}")
                .error(),
            k_application_recovery_required);
  ASSERT_TRUE(
      update_entry_identity_and_payload(store(), target, fresh, std::nullopt, "b1", "{\"n\":1}"));
  EXPECT_EQ(mutation("b1")->second, "{\"n\":1}");
  // Repeating the successful call fails because the row now holds the fresh identity and an absent
  // old one no longer matches.
  EXPECT_EQ(
      update_entry_identity_and_payload(store(), target, fresh, std::nullopt, "b1", "{}").error(),
      k_application_recovery_required);
  exec("UPDATE mutations SET state = 'completed'");
  // The old identity is correct this time, so the completed state is the only reason for the
  // refusal.
  EXPECT_EQ(
      update_entry_identity_and_payload(store(), target, std::nullopt, fresh, "b1", "{}").error(),
      k_application_recovery_required);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM managed_entries WHERE entry_identity_json = '" + fresh + "'"), 1);
}

TEST_F(ApplicationCommitsTest, AnEntryPathThatIsNoTextMatchesNoRecordedEntry) {
  persistence::BatchTarget target{center_, entry("a"), k_enable, {}, {}, {}, {}, {}};
  exec("INSERT INTO managed_entries VALUES ('a', 'pdf', 'c1', ?1, ?2, ?3, NULL)",
       target.entry.entry_path.string(), artifact_.string(), k_hash);
  seed_mutation("b1", "set_skill_applications", "committed", "{}");
  const std::string fresh = "{\"device\":1,\"inode\":2}";
  // Breaks one path per pass, the entry path first and then the target path, so each is shown to
  // be enough for a refusal.
  for (const bool broken_entry : {true, false}) {
    // A fresh copy each time keeps the other path intact. The lone byte 0xff is never valid UTF-8,
    // so the resulting path cannot be expressed as text.
    persistence::BatchTarget odd = target;
    (broken_entry ? odd.entry.entry_path : odd.entry.target_path) += "\xff";
    EXPECT_EQ(
        update_entry_identity_and_payload(store(), odd, fresh, std::nullopt, "b1", "{}").error(),
        k_application_recovery_required);
  }
  // Neither pass may touch the recorded identity or the journal payload.
  EXPECT_EQ(count("SELECT COUNT(*) FROM managed_entries WHERE entry_identity_json IS NULL"), 1);
  EXPECT_EQ(mutation("b1")->second, "{}");
}

}  // namespace application_commits_test
}  // namespace corvane::lifecycle
