/*
 * Drives the replacement of an entry on a real disk and checks which disk states each step
 * accepts. The fixture builds a state by planning and staging for real and then doing the renames
 * and the removal itself, so that a step can start from any point of the sequence. A table pairs
 * the steps with the states: a refused step must leave the snapshot equal, an accepted one must
 * give the same result when run again. The other tests cover planning's checks, a whole forward
 * run, and records that no longer agree with the disk.
 */
#include "corvane/lifecycle/entries/entry_replacement_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry_disk_fixture.hpp"

namespace corvane::lifecycle {
namespace entry_replacement_steps_test {

namespace fs = std::filesystem;
using test_support::k_operation_id;

// In the order the disk passes through them: reach() does the work up to the wanted state and
// returns there.
enum class State { planned, staged, half_swapped, swapped, finished };
// to_swapped has the new link at the entry and the old object still at old_staging; to_finished
// has the old object gone too; to_undone has it back at the entry.
enum class Outcome { refused, to_swapped, to_finished, to_undone };

const char* name_of(State state) {
  switch (state) {
    case State::planned:
      return "planned";
    case State::staged:
      return "staged";
    case State::half_swapped:
      return "half_swapped";
    case State::swapped:
      return "swapped";
    case State::finished:
      return "finished";
  }
  return "?";
}

class EntryReplacementTest : public test_support::EntryDiskTest {
 protected:
  // The name planning must arrive at by itself; the final 0 is the position the tests pass as the
  // last argument.
  fs::path staging_path() const {
    return skills_ / (std::string(".corvane-") + k_operation_id + "-0");
  }
  // The replaced object: a managed link to older content, or the user's own folder.
  persistence::Replacement reach(State state, bool old_is_folder) {
    if (old_is_folder) {
      user_folder(entry_);
    } else {
      link(other_content_, entry_);
    }
    auto planned = new_entry_replacement(entry_, content_, k_operation_id, 0);
    EXPECT_TRUE(planned.has_value()) << planned.error();
    // EXPECT does not end the function, so a failed plan goes on as an empty record instead of
    // reading a missing value.
    persistence::Replacement r = planned.value_or(persistence::Replacement{});
    if (state == State::planned) return r;
    // Staging writes the identity of its link into r, so callers get a record that matches the
    // disk.
    EXPECT_TRUE(stage_replacement(r).has_value());
    if (state == State::staged) return r;
    // Between the two renames nothing stands at the entry: the old object is at old_staging and
    // the new link still at staging.
    fs::rename(entry_, *r.old_staging);
    if (state == State::half_swapped) return r;
    fs::rename(r.staging, entry_);
    if (state == State::swapped) return r;
    // remove_all does not follow a symbolic link, so for a replaced link the older content behind
    // it survives.
    fs::remove_all(*r.old_staging);
    return r;
  }
  void clear() {
    // The listing is copied into a vector first, because removing children while iterating leaves
    // open what the iterator still reports.
    for (const auto& child :
         std::vector<fs::directory_entry>(fs::directory_iterator(skills_), {})) {
      fs::remove_all(child.path());
    }
  }
  void expect_outcome(const persistence::Replacement& r, Outcome outcome,
                      const std::string& old_facts) {
    const bool link_at_entry = is_link_to(entry_, content_);
    switch (outcome) {
      case Outcome::refused:
        break;
      case Outcome::to_swapped:
        EXPECT_TRUE(link_at_entry);
        EXPECT_FALSE(present(r.staging));
        // at() throws when the path is missing, so this checks both that the old object is there
        // and that its facts are those from before the step.
        EXPECT_EQ(snapshot().at(r.old_staging->string()), old_facts);
        break;
      case Outcome::to_finished:
        EXPECT_TRUE(link_at_entry);
        EXPECT_FALSE(present(r.staging));
        EXPECT_FALSE(present(*r.old_staging));
        break;
      case Outcome::to_undone:
        EXPECT_EQ(snapshot().at(entry_.string()), old_facts);
        EXPECT_FALSE(present(r.staging));
        EXPECT_FALSE(present(*r.old_staging));
        break;
    }
  }
};

using Step = base::MessageResult<void> (*)(const persistence::Replacement&);

// Four steps from five states, with a link and with a folder as the old object, make 40 cases.
// From half_swapped, for example, complete refuses, recover goes forward to swapped and undo puts
// the old object back.
TEST_F(EntryReplacementTest, EachStepAcceptsOnlyItsStatesAndRefusesTheOthersUntouched) {
  struct Row {
    const char* step_name;
    Step step;
    std::vector<Outcome> by_state;  // planned, staged, half swapped, swapped, finished
  };
  const std::vector<Row> rows = {
      {"complete",
       complete_replacement,
       {Outcome::refused, Outcome::to_swapped, Outcome::refused, Outcome::to_swapped,
        Outcome::refused}},
      {"recover",
       recover_replacement,
       {Outcome::refused, Outcome::to_swapped, Outcome::to_swapped, Outcome::to_swapped,
        Outcome::to_finished}},
      {"finish",
       finish_replacement,
       {Outcome::refused, Outcome::refused, Outcome::refused, Outcome::to_finished,
        Outcome::to_finished}},
      {"undo",
       undo_replacement,
       {Outcome::to_undone, Outcome::to_undone, Outcome::to_undone, Outcome::to_undone,
        Outcome::refused}},
  };
  const std::vector<State> states = {State::planned, State::staged, State::half_swapped,
                                     State::swapped, State::finished};
  for (bool old_is_folder : {false, true}) {
    for (const Row& row : rows) {
      for (std::size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE(std::string(row.step_name) + " from " + name_of(states[i]) +
                     (old_is_folder ? " (folder)" : " (link)"));
        persistence::Replacement r = reach(states[i], old_is_folder);
        const auto before = snapshot();
        std::string old_facts;
        // The old object is at the entry when planned or staged, and at old_staging when half
        // swapped or swapped. In the swapped state the entry holds the new link, which is skipped
        // here. When finished, neither path has it and old_facts stays empty, which to_finished
        // does not read.
        for (const auto& [path, facts] : before) {
          if (path == entry_.string() || path == r.old_staging->string()) {
            if (!is_link_to(path, content_)) old_facts = facts;
          }
        }
        // The second run starts from what the first one left, so an accepted step must also accept
        // its own result.
        for (int run = 0; run < 2; ++run) {
          auto result = row.step(r);
          if (row.by_state[i] == Outcome::refused) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), "application_recovery_required");
            EXPECT_EQ(snapshot(), before);
          } else {
            ASSERT_TRUE(result.has_value()) << "run " << run << ": " << result.error();
            expect_outcome(r, row.by_state[i], old_facts);
          }
        }
        // Whatever was moved or removed, the content behind the old and the new link stays.
        EXPECT_TRUE(present(content_ / "SKILL.md"));
        EXPECT_TRUE(present(other_content_ / "SKILL.md"));
        clear();
      }
    }
  }
}

TEST_F(EntryReplacementTest, PlanningReservesThreeSiblingsAndChecksTheId) {
  user_folder(entry_);
  auto r = new_entry_replacement(entry_, content_, k_operation_id, 0);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->staging, staging_path());
  EXPECT_EQ(*r->old_staging, fs::path(staging_path().string() + ".original"));
  EXPECT_FALSE(r->anchor.has_value());
  EXPECT_FALSE(r->staged.has_value());
  // One occupied name of the three is enough to refuse the plan; each is freed again so that the
  // next suffix is tested alone.
  for (const char* suffix : {"", ".anchor", ".original"}) {
    SCOPED_TRACE(suffix);
    const fs::path taken = staging_path().string() + suffix;
    write(taken, "x");
    auto refused = new_entry_replacement(entry_, content_, k_operation_id, 0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "application_recovery_required");
    fs::remove(taken);
  }
  // The id becomes part of a file name: empty, underscore, dot, space and slash are refused, while
  // letters, digits and a hyphen pass, as "Op-7" shows below.
  for (const char* id : {"", "op_1", "op.1", "op 1", "op/1"}) {
    auto refused = new_entry_replacement(entry_, content_, id, 0);
    ASSERT_FALSE(refused.has_value()) << id;
    EXPECT_EQ(refused.error(), "invalid_application_request") << id;
  }
  EXPECT_TRUE(new_entry_replacement(entry_, content_, "Op-7", 0).has_value());
  // A bare relative name has an empty parent path, so there is no folder to hold the staging
  // names.
  auto orphan = new_entry_replacement("review", content_, k_operation_id, 0);
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error(), "Agent entry has no parent");
  EXPECT_FALSE(new_entry_replacement(skills_ / "missing", content_, k_operation_id, 0).has_value());
}

TEST_F(EntryReplacementTest, AForwardRunEndsFinishedWithOnlyTheNewLink) {
  persistence::Replacement r = reach(State::planned, true);
  ASSERT_TRUE(stage_replacement(r).has_value());
  ASSERT_TRUE(r.staged.has_value());
  ASSERT_TRUE(complete_replacement(r).has_value());
  ASSERT_TRUE(discard_replacement_anchor(r).has_value());
  ASSERT_TRUE(finish_replacement(r).has_value());
  ASSERT_TRUE(remove_replaced_original(r).has_value());
  EXPECT_TRUE(is_link_to(entry_, content_));
  // One child means that no staging link, anchor or old object is left beside the entry.
  EXPECT_EQ(std::vector<fs::directory_entry>(fs::directory_iterator(skills_), {}).size(), 1u);
}

TEST_F(EntryReplacementTest, AnEntryDeletedByTheUserAfterStagingIsNeitherCompletedNorUndone) {
  persistence::Replacement r = reach(State::staged, true);
  // The entry is now as empty as when half swapped, but old_staging is empty too, so there is no
  // old object to put back and the steps must not guess.
  fs::remove_all(entry_);
  const auto before = snapshot();
  for (Step step : {complete_replacement, undo_replacement, recover_replacement}) {
    auto result = step(r);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "application_recovery_required");
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(EntryReplacementTest, AnEntryChangedSincePlanningIsNotStaged) {
  persistence::Replacement r = reach(State::planned, true);
  // The path is the same but the folder is another one, so its identity no longer matches the one
  // planned.
  replace_with_new_folder(entry_);
  const auto before = snapshot();
  auto result = stage_replacement(r);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "application_recovery_required");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(EntryReplacementTest, ARecordedAnchorMustHoldTheStagedLink) {
  persistence::Replacement r = reach(State::planned, false);
  // Planning leaves the anchor unset, so the test records one by hand with nothing on disk at that
  // path.
  r.anchor = fs::path(staging_path().string() + ".anchor");
  auto staged = stage_replacement(r);
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error(), "link_unsupported: atomic_entry_replacement_unavailable");
  // A foreign object at the anchor is refused by every step that relies on it.
  write(*r.anchor, "x");
  EXPECT_EQ(check_replacement_anchor(r).error(), "application_recovery_required");
  EXPECT_EQ(complete_replacement(r).error(), "application_recovery_required");
  EXPECT_EQ(discard_replacement_anchor(r).error(), "application_recovery_required");
  EXPECT_TRUE(present(*r.anchor));
}

TEST_F(EntryReplacementTest, AStagingLinkWithoutARecordedIdentityIsLeftInPlace) {
  persistence::Replacement r = reach(State::staged, false);
  // The link is on disk but the record cannot prove whose it is, so neither going forward nor
  // undoing may touch it.
  r.staged.reset();
  const auto before = snapshot();
  for (Step step : {undo_replacement, discard_replacement_staging, complete_replacement}) {
    auto result = step(r);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "application_recovery_required");
    EXPECT_EQ(snapshot(), before);
  }
}

}  // namespace entry_replacement_steps_test
}  // namespace corvane::lifecycle
