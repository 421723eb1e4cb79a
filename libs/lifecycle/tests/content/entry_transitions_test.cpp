/*
 * Exercises, against a real store and real links on disk, how a skill's agent entries are moved
 * from one stored content to another: planning the moves, applying, undoing and completing them,
 * then reading the journaled record back. A plan is a ContentMutation holding one transition per
 * entry; the tests attach replacements to it, pass the same object through the later calls and
 * check links, rows and the journal count after each. Because the calls update that object, their
 * order matters: replacements are planned before applying, and undoing or finishing uses the
 * object that applying left behind. Interruptions are imitated by running single steps by hand or
 * by moving and deleting entries between calls.
 */
#include "corvane/lifecycle/content/entry_transitions.hpp"

#include <gtest/gtest.h>

#include "content_fixture.hpp"
#include "corvane/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/lifecycle/entries/lifecycle_codes.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::lifecycle::content {
namespace entry_transitions_test {

namespace fs = std::filesystem;
using test_support::k_content_operation;

// The two names have the same form and length and differ only in the repeated letter. They are
// fixed, not computed from the stored files, so tests can compare paths and rows without hashing
// anything.
const std::string k_old = "v2-" + std::string(64, 'a');
const std::string k_new = "v2-" + std::string(64, 'b');

class EntryTransitionsTest : public test_support::ContentStoreTest {
 protected:
  // Both contents are stored up front, but the center's row names only the old one. Switching
  // therefore needs no publishing step, and a link to k_new can only come from a transition or
  // from the test itself.
  void SetUp() override {
    ContentStoreTest::SetUp();
    store_artifact(k_old, "old\n");
    store_artifact(k_new, "new\n");
    add_center("c1", "Review", k_old);
  }

  // Must agree with the row SetUp adds. It carries no origin item; the scope test sets one itself.
  persistence::CenterSnapshot center() const {
    return persistence::CenterSnapshot{"c1", persistence::ContentKind::skill, "Review", k_old,
                                       std::nullopt};
  }

  persistence::ContentMutation plan() {
    // The error is streamed only when the expectation fails, so error() is not read on a
    // successful plan. A failed expectation does not stop the test, so an empty mutation is
    // returned in place of the missing value.
    auto planned = plan_entry_transitions(store(), center(), k_new, "source_sync", std::nullopt,
                                          true, std::nullopt);
    EXPECT_TRUE(planned.has_value()) << planned.error();
    return planned.value_or(persistence::ContentMutation{});
  }

  // Plans a replacement for every controlled entry, as preparing the change does.
  persistence::ContentMutation prepared() {
    persistence::ContentMutation mutation = plan();
    for (std::size_t i = 0; i < mutation.entries.size(); ++i) {
      // A reference, so that the replacement lands in the mutation that is returned and not in a
      // copy.
      persistence::EntryTransition& t = mutation.entries[i];
      if (!t.controlled) continue;
      // The number is the entry's position in the whole list, not a count of controlled entries:
      // with the middle one of three uncontrolled, the others get 0 and 2. It keeps apart the
      // staging names of entries that share a folder.
      t.replacement =
          new_entry_replacement(t.entry_path, t.new_target, k_content_operation, i).value();
    }
    return mutation;
  }

  TransitionJournalStep counting_step() {
    // The step captures the fixture, so it must not outlive the test. It keeps a copy of the
    // mutation because the caller goes on changing its own.
    return [this](const persistence::ContentMutation& m) -> base::MessageResult<void> {
      ++journaled_;
      last_journaled_ = m;
      return {};
    };
  }

  // What the commit does to the rows before identities are recorded.
  void expect_new_target_in_rows() {
    // There is no WHERE clause, so every managed entry is changed; this fits only tests whose
    // entries all belong to the one skill.
    exec("UPDATE managed_entries SET expected_target_path = ?1, expected_artifact_hash = ?2",
         artifact(k_new).string(), k_new);
  }

  int journaled_ = 0;
  persistence::ContentMutation last_journaled_;
};

TEST_F(EntryTransitionsTest, ASkillWithoutEntriesPlansNothingAndEveryPassSucceeds) {
  persistence::ContentMutation mutation = plan();
  EXPECT_TRUE(mutation.entries.empty());
  EXPECT_EQ(mutation.center, center());
  EXPECT_EQ(mutation.new_artifact_hash, k_new);
  EXPECT_TRUE(mutation.versions.empty());
  EXPECT_FALSE(mutation.candidate_item_id.has_value());
  EXPECT_TRUE(apply_entry_transitions(store(), k_content_operation, mutation, counting_step()));
  EXPECT_TRUE(complete_entry_transitions(store(), k_content_operation, mutation, counting_step()));
  EXPECT_TRUE(undo_entry_transitions(store(), k_content_operation, mutation, true));
  // With no entries there is no progress to record, so neither applying nor completing may call
  // the journal step.
  EXPECT_EQ(journaled_, 0);
}

TEST_F(EntryTransitionsTest, PlanningWithoutTheCurrentContentFails) {
  fs::remove_all(artifact(k_old));
  auto planned =
      plan_entry_transitions(store(), center(), k_new, "source_sync", std::nullopt, true, {});
  EXPECT_EQ(planned.error(), k_current_artifact_missing);
}

TEST_F(EntryTransitionsTest, OnlyEntriesTheLibraryStillOwnsAreControlled) {
  // a: our link, identity recorded.
  add_linked_entry("a", "c1", k_old, "review");
  // b: a link to our content that the user made again (recorded identity differs).
  const fs::path relinked = add_linked_entry("b", "c1", k_old, "review");
  fs::remove(relinked);
  write(root_ / "spacer", "x");  // keeps the new link off the old inode
  ASSERT_TRUE(platform::create_directory_link(artifact(k_old), relinked).has_value());
  // c: a plain copy of our content, no identity recorded.
  const fs::path copy = entry_of("c", "review");
  write(copy / "SKILL.md", "old\n");
  // c and d are set up alike, as folders with no recorded identity, and differ only in the file's
  // text. That alone makes c controlled and leaves d to the user.
  add_entry_row("c", "c1", k_old, copy, false);
  // d: the user's own different folder.
  const fs::path own = entry_of("d", "review");
  write(own / "SKILL.md", "mine\n");
  add_entry_row("d", "c1", k_old, own, false);
  // e: deleted by the agent.
  const fs::path gone = add_linked_entry("e", "c1", k_old, "review", false);
  fs::remove(gone);
  // f: a link to our content, but its row expects another folder.
  add_linked_entry("f", "c1", k_old, "review", false);
  exec("UPDATE managed_entries SET expected_target_path = '/elsewhere' WHERE agent_id = 'f'");

  persistence::ContentMutation mutation = plan();
  // Asserted, not just expected, because the loop below indexes the entries by position.
  ASSERT_EQ(mutation.entries.size(), 6u);
  const std::vector<std::pair<std::string, bool>> expected{
      {"a", true}, {"b", false}, {"c", true}, {"d", false}, {"e", false}, {"f", false}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const persistence::EntryTransition& t = mutation.entries[i];
    EXPECT_EQ(t.agent_id, expected[i].first);
    EXPECT_EQ(t.controlled, expected[i].second) << t.agent_id;
    // Targets are filled in for uncontrolled entries too; only the flag tells the later passes to
    // leave them alone. Replacements stay empty because planning does not create them.
    EXPECT_EQ(t.old_target, artifact(k_old));
    EXPECT_EQ(t.new_target, artifact(k_new));
    EXPECT_FALSE(t.replacement.has_value());
  }
}

TEST_F(EntryTransitionsTest, ApplyingSwitchesControlledEntriesAndUndoingPutsThemBack) {
  // Two entries side by side in one skill folder: their staging names must not collide.
  const fs::path shared = root_ / "agents" / "shared" / "skills";
  const fs::path first = shared / "review";
  const fs::path second = shared / "review-2";
  fs::create_directories(shared);
  ASSERT_TRUE(platform::create_directory_link(artifact(k_old), first).has_value());
  ASSERT_TRUE(platform::create_directory_link(artifact(k_old), second).has_value());
  add_entry_row("a", "c1", k_old, first, true);
  add_entry_row("b", "c1", k_old, second, true);
  const fs::path own = entry_of("c", "review");
  write(own / "SKILL.md", "mine\n");
  add_entry_row("c", "c1", k_old, own, false);
  const auto before = agents_snapshot();

  persistence::ContentMutation mutation = prepared();
  ASSERT_NE(mutation.entries[0].replacement->staging, mutation.entries[1].replacement->staging);
  ASSERT_TRUE(apply_entry_transitions(store(), k_content_operation, mutation, counting_step()));
  // One call for each of the two controlled entries; the user's own folder adds none.
  EXPECT_EQ(journaled_, 2);
  // The journal has to hold what was staged for the second entry by its last call, or an
  // interrupted change could not be picked up from the record.
  EXPECT_TRUE(last_journaled_.entries[1].replacement->staged.has_value());
  EXPECT_TRUE(is_link_to(first, artifact(k_new)));
  EXPECT_TRUE(is_link_to(second, artifact(k_new)));
  // The old link is parked, not deleted, after the switch. Undoing depends on it.
  EXPECT_TRUE(present(*mutation.entries[0].replacement->old_staging));
  EXPECT_FALSE(mutation.entries[2].replacement.has_value());
  EXPECT_FALSE(fs::is_symlink(own));

  ASSERT_TRUE(undo_entry_transitions(store(), k_content_operation, mutation, true));
  EXPECT_EQ(agents_snapshot(), before);
}

TEST_F(EntryTransitionsTest, UndoingStartsWithTheLastEntryAndStopsAtItsFailure) {
  add_linked_entry("a", "c1", k_old, "review");
  add_linked_entry("b", "c1", k_old, "review");
  const fs::path third = add_linked_entry("c", "c1", k_old, "review");
  persistence::ContentMutation mutation = prepared();
  ASSERT_TRUE(apply_entry_transitions(store(), k_content_operation, mutation, counting_step()));
  // The agent deleted both the new link and the parked old entry of the third.
  fs::remove(third);
  // With the parked entry gone as well, undoing has nothing to put back for the third entry and
  // must report that instead of guessing.
  fs::remove(*mutation.entries[2].replacement->old_staging);

  EXPECT_EQ(undo_entry_transitions(store(), k_content_operation, mutation, true).error(),
            k_application_recovery_required);
  // The first two still lead to the new content. Had undoing begun with the first entry, that one
  // would already be back on the old content when the third failed.
  EXPECT_TRUE(is_link_to(entry_of("a", "review"), artifact(k_new)));
  EXPECT_TRUE(is_link_to(entry_of("b", "review"), artifact(k_new)));
}

TEST_F(EntryTransitionsTest, UndoingPutsBackAnEntryParkedWithoutAReplacement) {
  const fs::path entry = add_linked_entry("a", "c1", k_old, "review");
  persistence::ContentMutation mutation = plan();
  // The plan has no replacement that names the parked path, so undoing must work it out from the
  // content root, the operation and the entry's position, here 0. The test builds the same path.
  const fs::path parked =
      persistence::entry_staging_path(store().content_root(), k_content_operation, 0);
  fs::create_directories(parked.parent_path());
  fs::rename(entry, parked);
  ASSERT_TRUE(platform::create_directory_link(artifact(k_new), entry).has_value());

  ASSERT_TRUE(undo_entry_transitions(store(), k_content_operation, mutation, true));
  EXPECT_TRUE(is_link_to(entry, artifact(k_old)));
  // The staging folder goes too once its last parked entry has been moved back.
  EXPECT_FALSE(present(parked.parent_path()));

  // Something unknown in the way of the parked entry is left for the user.
  fs::create_directories(parked.parent_path());
  fs::rename(entry, parked);
  write(entry / "SKILL.md", "mine\n");
  EXPECT_EQ(undo_entry_transitions(store(), k_content_operation, mutation, true).error(),
            k_application_recovery_required);
  EXPECT_TRUE(present(parked));
}

TEST_F(EntryTransitionsTest, CompletingACommittedChangeBringsEveryControlledEntryForward) {
  // a: staged and swapped before the interruption; b: planned but never staged; c: controlled
  // without a replacement (an older journal), still our link; d: deleted by the agent.
  add_linked_entry("a", "c1", k_old, "review");
  add_linked_entry("b", "c1", k_old, "review");
  add_linked_entry("c", "c1", k_old, "review");
  const fs::path deleted = add_linked_entry("d", "c1", k_old, "review");
  persistence::ContentMutation mutation = prepared();
  // Runs the two steps directly, without the journal step, to leave the entry as an interruption
  // after the swap would.
  ASSERT_TRUE(stage_replacement(*mutation.entries[0].replacement));
  ASSERT_TRUE(complete_replacement(*mutation.entries[0].replacement));
  // Only the replacements are dropped. Both entries keep the controlled flag from planning, when
  // d's link still existed.
  mutation.entries[2].replacement.reset();
  mutation.entries[3].replacement.reset();
  fs::remove(deleted);
  expect_new_target_in_rows();

  ASSERT_TRUE(complete_entry_transitions(store(), k_content_operation, mutation, counting_step()));
  for (const char* agent : {"a", "b", "c", "d"}) {
    const fs::path entry = entry_of(agent, "review");
    EXPECT_TRUE(is_link_to(entry, artifact(k_new))) << agent;
    EXPECT_EQ(recorded_identity(agent), identity_text(entry)) << agent;
  }
  // c's old link was still in place, so completing had to plan a replacement to move it aside. d's
  // place was empty, so a new link could be made there without one.
  EXPECT_TRUE(mutation.entries[2].replacement.has_value());
  EXPECT_FALSE(mutation.entries[3].replacement.has_value());
  // A lower bound only: the test does not fix how often completing writes the journal.
  EXPECT_GE(journaled_, 2);

  // Repeating finds everything done.
  ASSERT_TRUE(complete_entry_transitions(store(), k_content_operation, mutation, counting_step()));
}

TEST_F(EntryTransitionsTest, CompletingRefusesEntriesItCannotAccountFor) {
  const fs::path entry = add_linked_entry("a", "c1", k_old, "review");
  expect_new_target_in_rows();
  {
    // Replaced by an unrelated folder, no replacement planned.
    persistence::ContentMutation mutation = plan();
    // Set by hand because the rows already expect the new content while the link leads to the old,
    // so the plan's own judgement is not relied on here.
    mutation.entries[0].controlled = true;
    fs::remove(entry);
    write(entry / "SKILL.md", "mine\n");
    EXPECT_EQ(
        complete_entry_transitions(store(), k_content_operation, mutation, counting_step()).error(),
        k_committed_entry_occupied);
    fs::remove_all(entry);
    // Puts the old link back so that the second case starts from an entry that leads to the old
    // content again.
    ASSERT_TRUE(platform::create_directory_link(artifact(k_old), entry).has_value());
  }
  {
    // Swapped, then the agent deleted the new link.
    persistence::ContentMutation mutation = plan();
    mutation.entries[0].controlled = true;
    mutation.entries[0].replacement =
        new_entry_replacement(entry, artifact(k_new), k_content_operation, 0).value();
    ASSERT_TRUE(stage_replacement(*mutation.entries[0].replacement));
    ASSERT_TRUE(complete_replacement(*mutation.entries[0].replacement));
    // Unlike the deleted entry in the test above, this one has a replacement that was already
    // swapped in. Its missing link is reported for recovery and not made again.
    fs::remove(entry);
    EXPECT_EQ(
        complete_entry_transitions(store(), k_content_operation, mutation, counting_step()).error(),
        k_application_recovery_required);
  }
}

TEST_F(EntryTransitionsTest, AParkedOldEntryIsPendingCleanupUntilFinished) {
  add_linked_entry("a", "c1", k_old, "review");
  persistence::ContentMutation mutation = prepared();
  ASSERT_TRUE(apply_entry_transitions(store(), k_content_operation, mutation, counting_step()));
  const std::string payload = persistence::encode_stored_record(mutation).value();
  EXPECT_TRUE(content_mutation_cleanup_pending(payload).value());
  // The payload was encoded before this call and is not encoded again. The answer changes from
  // true to false with the same text, so it comes from what is on disk.
  ASSERT_TRUE(finish_replacement(*mutation.entries[0].replacement));
  EXPECT_FALSE(content_mutation_cleanup_pending(payload).value());
  EXPECT_TRUE(discard_transition_anchors(mutation));
  // A record cut off in the middle gives an error, not the answer that nothing is pending.
  EXPECT_FALSE(content_mutation_cleanup_pending("{\"center\":").has_value());
}

TEST_F(EntryTransitionsTest, AParkedEntryThatCannotBeInspectedIsNotReportedGone) {
  add_linked_entry("a", "c1", k_old, "review");
  persistence::ContentMutation mutation = prepared();
  // A link that points at itself: looking below it fails with a loop, not with "not found".
  const fs::path loop = root_ / "loop";
  fs::create_symlink(loop, loop);
  mutation.entries[0].replacement->old_staging = loop / "parked";
  const auto pending =
      content_mutation_cleanup_pending(persistence::encode_stored_record(mutation).value());
  // An answer of false would let the parked entry be forgotten while it may still exist, so a
  // failed look has to come back as an error.
  ASSERT_FALSE(pending.has_value());
  EXPECT_FALSE(pending.error().empty());
}

TEST_F(EntryTransitionsTest, TheScopeNamesTheCenterItsNameKeyAgentsAndEntries) {
  add_linked_entry("a", "c1", k_old, "review");
  add_linked_entry("b", "c1", k_old, "review");
  persistence::ContentMutation mutation = plan();
  mutation.center.origin_item_id = "i1";
  const persistence::MutationScope scope = content_mutation_scope(mutation);
  EXPECT_EQ(scope.center_ids, std::set<std::string>{"c1"});
  EXPECT_EQ(scope.item_ids, std::set<std::string>{"i1"});
  // The key is the lower-case form of the center's name "Review", so names that differ only in
  // case share a scope.
  EXPECT_EQ(scope.skill_name_keys, std::set<std::string>{"review"});
  EXPECT_EQ(scope.agent_ids, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(scope.paths, (std::set<fs::path>{entry_of("a", "review"), entry_of("b", "review")}));

  const std::string payload = persistence::encode_stored_record(mutation).value();
  EXPECT_EQ(pending_mutation_scope("sync_skill", payload).value(), scope);
  EXPECT_EQ(pending_mutation_scope("restore_skill", payload).value(), scope);
  // Valid JSON of the wrong shape is refused as well.
  EXPECT_FALSE(pending_mutation_scope("sync_skill", "[]").has_value());
  EXPECT_FALSE(pending_mutation_scope("remove_skill", payload).has_value());
  // Ignores the payload and returns an id found nowhere in it, which proves that the scope of a
  // removal comes from the reader passed in. Without that reader the kind is refused, as the line
  // above shows.
  auto removal = [](std::string_view) -> base::MessageResult<persistence::MutationScope> {
    persistence::MutationScope s;
    s.center_ids.insert("removed");
    return s;
  };
  EXPECT_EQ(pending_mutation_scope("remove_skill", payload, removal).value().center_ids,
            std::set<std::string>{"removed"});
}

TEST_F(EntryTransitionsTest, TheCommittedPayloadIsRewrittenOnlyWhileCommitted) {
  persistence::ContentMutation mutation = plan();
  // The two rows differ only in state, so the refusal for m2 can only come from its being
  // completed.
  seed_mutation("m1", "sync_skill", "committed");
  seed_mutation("m2", "sync_skill", "completed");
  ASSERT_TRUE(journal_committed_content_mutation(store(), "m1", mutation));
  // The local variable hides the fixture's method of the same name, hence this->.
  EXPECT_EQ(this->mutation("m1")->second, persistence::encode_stored_record(mutation).value());
  EXPECT_EQ(journal_committed_content_mutation(store(), "m2", mutation).error(),
            "content mutation is no longer committed");
}

}  // namespace entry_transitions_test
}  // namespace corvane::lifecycle::content
