/*
 * Runs the journal steps of a content change against a real store and real Git: planning,
 * preparing the row, recording versions in the ledger, and finishing. The fixture publishes an old
 * and a new content of one Skill and points center c1 at the old one; each test then plans the
 * move to the new one. The mutation object in the test and the payload in its row are two copies
 * of one state, so tests compare the row with the encoded object after a step that writes it.
 * Where a test needs a committed row, it sets the state by SQL and runs no commit.
 */
#include "corvane/lifecycle/content/content_mutation_journal.hpp"

#include <gtest/gtest.h>
#include <stdio.h>

#include "content_fixture.hpp"
#include "corvane/lifecycle/content/entry_transitions.hpp"
#include "corvane/lifecycle/entries/lifecycle_codes.hpp"

namespace corvane::lifecycle::content {
namespace content_mutation_journal_test {

namespace fs = std::filesystem;
using test_support::k_content_operation;

class ContentMutationJournalTest : public test_support::ContentStoreTest {
 protected:
  // The base SetUp comes first, since publish and add_center need the open store.
  void SetUp() override {
    ContentStoreTest::SetUp();
    // GTEST_SKIP returns from SetUp at once and keeps the test body from running, so nothing below
    // is needed on a machine without Git.
    if (!fs::exists(git())) GTEST_SKIP() << "no git";
    old_hash_ = publish(bundle("Review", "old\n"));
    new_hash_ = publish(bundle("Review", "new\n"));
    add_center("c1", "Review", old_hash_);
  }

  // Built from fixed values and not read back from the row, so a test can make it stale by
  // updating the centers table.
  persistence::CenterSnapshot center() const {
    return persistence::CenterSnapshot{"c1", persistence::ContentKind::skill, "Review", old_hash_,
                                       std::nullopt};
  }
  // Add entries before calling this: the plan is built from the store as it stands. An empty
  // `program` plans a change without Git.
  persistence::ContentMutation planned(const std::string& reason,
                                       std::optional<fs::path> program = git()) {
    return plan_entry_transitions(store(), center(), new_hash_, reason, program, false,
                                  std::nullopt)
        .value();
  }

  // The parents of a ledger commit, as Git lists them.
  std::string parents_of(const std::string& revision) {
    const std::string command = git().string() +
                                " --git-dir=" + store().versions_repository().string() +
                                " rev-list --parents -n 1 " + revision;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) ::pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // Git prints "<commit> <parent>...", so the commit and one space are cut off; `revision` must
    // be the full id for the cut to fit. A root commit prints its id alone: with 40 characters,
    // min(40, 41) is 40 and the result is empty, where substr(41) would throw.
    return out.substr(std::min(out.size(), revision.size() + 1));
  }

  std::string old_hash_;
  std::string new_hash_;
};

TEST_F(ContentMutationJournalTest, PrepareRefusesACenterThatMovedOnAndPlansOnlyControlledEntries) {
  add_linked_entry("claude", "c1", old_hash_, "review");
  const fs::path own = entry_of("codex", "review");
  write(own / "SKILL.md", "mine\n");
  // The row expects a link to the old artifact, but the path holds a plain folder and no identity
  // is recorded, so the plan must leave it alone.
  add_entry_row("codex", "c1", old_hash_, own, false);

  persistence::ContentMutation mutation = planned("source_sync");
  // Renamed after planning, so the snapshot inside the plan no longer matches the row. The refusal
  // must also leave no journal row behind.
  exec("UPDATE centers SET name = 'Renamed'");
  EXPECT_EQ(prepare_content_mutation(store(), k_content_operation, mutation, "sync_skill").error(),
            k_application_state_stale);
  EXPECT_FALSE(this->mutation(k_content_operation).has_value());

  // With the name put back the same plan is accepted, which shows that the name alone caused the
  // refusal.
  exec("UPDATE centers SET name = 'Review'");
  ASSERT_TRUE(prepare_content_mutation(store(), k_content_operation, mutation, "sync_skill"));
  // Both entries are listed in the plan, claude's first; the missing replacement is what marks
  // codex's folder as not to be touched.
  EXPECT_TRUE(mutation.entries[0].replacement.has_value());
  EXPECT_FALSE(mutation.entries[1].replacement.has_value());
  EXPECT_EQ(this->mutation(k_content_operation)->first, "prepared");
  EXPECT_EQ(this->mutation(k_content_operation)->second,
            persistence::encode_stored_record(mutation).value());
}

// The cases show when the old content gets a "baseline" version before the new one: with an empty
// ledger a source_sync records two versions, while center_changes records one. A restore over old
// content that already has a version also records one.
TEST_F(ContentMutationJournalTest, VersionsFollowTheBaselineRule) {
  struct Case {
    const char* name;
    std::string reason;
    bool old_has_version;
    std::vector<std::string> recorded;
  };
  const std::vector<Case> cases = {
      {"no version yet", "source_sync", false, {"baseline", "source_sync"}},
      {"old content recorded", "version_restore", true, {"version_restore"}},
      {"edits of the stored content", "center_changes", false, {"center_changes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store and one operation id, so the row, the versions and the repository
    // of the previous case have to go. remove_all accepts a repository that is not there.
    exec("DELETE FROM mutations");
    exec("DELETE FROM content_versions");
    fs::remove_all(store().versions_repository());
    std::optional<std::string> existing;
    if (c.old_has_version) {
      // An existing version lives in three places that must agree: the commit in the ledger, the
      // ref pointing to it, and the content_versions row with the same revision.
      auto first = persistence::record_content_version(
                       persistence::version_ledger_of(store(), store().process_owner()), git(),
                       "c1", old_hash_, "baseline", true, std::nullopt)
                       .value();
      existing = first.version->git_revision;
      ASSERT_TRUE(persistence::set_version_ref(
          persistence::version_ledger_of(store(), store().process_owner()), git(), "c1",
          std::nullopt, existing));
      exec("INSERT INTO content_versions VALUES ('v0', 'c1', ?1, ?2, 'baseline', 1)", old_hash_,
           *existing);
    }
    // Planned after the seeding, so the change meets the ledger this case describes.
    persistence::ContentMutation mutation = planned(c.reason);
    ASSERT_TRUE(prepare_content_mutation(store(), k_content_operation, mutation, "sync_skill"));
    ASSERT_TRUE(record_content_mutation_versions(store(), k_content_operation, mutation));
    std::vector<std::string> reasons;
    for (const auto& v : mutation.versions) reasons.push_back(v.reason);
    EXPECT_EQ(reasons, c.recorded);
    EXPECT_EQ(mutation.previous_version_ref, existing);
    // The new content's commit follows the baseline, else the ref's value, else nothing.
    const std::string expected_parent =
        mutation.versions.size() == 2 ? mutation.versions[0].git_revision : existing.value_or("");
    // In the first case the parent is the baseline commit, in the second the seeded revision. In
    // the third there is neither, and parents_of gives the empty string of a root commit.
    EXPECT_EQ(parents_of(mutation.versions.back().git_revision), expected_parent);
    // Recording must also have rewritten the row, so that the journal knows the new revisions.
    EXPECT_EQ(this->mutation(k_content_operation)->second,
              persistence::encode_stored_record(mutation).value());
    EXPECT_EQ(version_ref("c1"), existing) << "the ref moves only when the change finishes";
  }
}

TEST_F(ContentMutationJournalTest, WithoutGitNothingIsRecordedOrRewritten) {
  persistence::ContentMutation mutation = planned("source_sync", std::nullopt);
  ASSERT_TRUE(prepare_content_mutation(store(), k_content_operation, mutation, "sync_skill"));
  const std::string before = this->mutation(k_content_operation)->second;
  exec("UPDATE mutations SET state = 'committed'");
  // A rewrite would now fail; none is attempted.
  ASSERT_TRUE(record_content_mutation_versions(store(), k_content_operation, mutation));
  EXPECT_TRUE(mutation.versions.empty());
  EXPECT_EQ(this->mutation(k_content_operation)->second, before);
  // Confirms that the state set above really blocks a rewrite; otherwise the successful call
  // before it would prove nothing.
  EXPECT_EQ(persist_content_mutation(store(), k_content_operation, mutation).error(),
            "content mutation is no longer prepared");
}

TEST_F(ContentMutationJournalTest, FinishingAnEntryThatWasNeverSwitchedLeavesTheRowCommitted) {
  add_linked_entry("claude", "c1", old_hash_, "review");
  persistence::ContentMutation mutation = planned("source_sync", std::nullopt);
  ASSERT_TRUE(prepare_content_mutation(store(), k_content_operation, mutation, "sync_skill"));
  // Committed by hand while claude's link still points to the old artifact.
  exec("UPDATE mutations SET state = 'committed'");
  EXPECT_EQ(finish_content_mutation(store(), k_content_operation, mutation).error(),
            k_application_recovery_required);
  // The failed finish must not mark the row completed, so the change still counts as unfinished.
  EXPECT_EQ(this->mutation(k_content_operation)->first, "committed");
}

}  // namespace content_mutation_journal_test
}  // namespace corvane::lifecycle::content
