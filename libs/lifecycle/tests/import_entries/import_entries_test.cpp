// The agent entries of an account import on a real store and a real home: planning every kind
// of change, applying it through the journal, checking and writing it at commit, finishing it,
// and rolling it back to the disk as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "corvane/json/reader.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/import_entries/import_entries_disk.hpp"
#include "corvane/lifecycle/import_entries/import_entries_rows.hpp"
#include "corvane/lifecycle/import_entries/owned_directories.hpp"
#include "corvane/lifecycle/imports/account_import_journal_updates.hpp"
#include "corvane/lifecycle/imports/account_import_progress.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "import_entries_test_support.hpp"

namespace corvane::lifecycle::import_entries {
namespace import_entries_test {

namespace fs = std::filesystem;
using test_support::artifact_hash_of;
using test_support::is_link_to;
using test_support::k_import_id;
using test_support::present;
using Kind = ImportEntriesFailure::Kind;

// Adds the stages of an import to the scene: plan() decides, journaled() writes the row that makes
// the work recoverable, planned_and_applied() changes the disk, and write_rows() does the database
// part of the commit. Tests stop between stages or disturb the disk there.
class ImportEntriesFlowTest : public test_support::ImportEntriesTest {
 protected:
  // A failed plan is reported but does not end the test; the caller goes on with empty entries.
  persistence::Entries plan() {
    auto planned = plan_import_entries(store(), context_);
    EXPECT_TRUE(planned.has_value()) << (planned ? "" : planned.error().detail);
    return planned.value_or(persistence::Entries{});
  }

  // The journal row the import writes before its disk steps, and the saver that keeps it.
  SaveImportJournal journaled(const persistence::Entries& entries) {
    journal_.target_digest = "digest";
    // The copy is taken before any disk step, so it has no identities yet; those reach the journal
    // through the returned saver.
    journal_.entries = entries;
    auto payload = json::to_record_text(journal_);
    EXPECT_TRUE(payload.has_value());
    EXPECT_TRUE(persistence::insert_import_mutation(store(), k_import_id, *payload).has_value());
    return account_import_journal_saver(store(), k_import_id);
  }

  persistence::Entries planned_and_applied() {
    persistence::Entries entries = plan();
    // The argument is evaluated before the call, so the journal row exists before the first change
    // on disk. The entries are passed by reference and come back with the identities recorded on
    // the way.
    auto applied = apply_import_entries(entries, journaled(entries));
    EXPECT_TRUE(applied.has_value()) << (applied ? "" : applied.error().detail);
    return entries;
  }

  // Holds the connection for the whole write and hands back the result, since one test expects a
  // refusal.
  persistence::StoreResult<void> write_rows(const persistence::Entries& entries) {
    auto guard = store().lock_connection();
    EXPECT_TRUE(guard.has_value());
    return write_import_application_rows(guard->connection(), entries);
  }

  std::set<std::string> managed_rows() {
    auto guard = store().lock_connection();
    // Makes one short text of a row: agent, entry name, first letter of the expected hash, and how
    // many applications link the same center and agent. "claude docs d 1" is thus the entry docs
    // of claude with artifact d and its one application; a row without an application ends in 0.
    auto rows = guard->connection().query_all(
        "SELECT agent_id || ' ' || entry_name || ' ' || substr(expected_artifact_hash, 1, 1) || "
        "' ' || (SELECT count(*) FROM agent_applications a WHERE a.center_id = m.center_id AND "
        "a.agent_id = m.agent_id) FROM managed_entries m",
        persistence::read_first_column<std::string>);
    EXPECT_TRUE(rows.has_value());
    return {rows->begin(), rows->end()};
  }

  persistence::AccountImportJournal journal_;
};

// Targets are ordered by agent and then by skill, and the other tests rely on these positions: 0
// docs, 1 lint, 2 notes and 3 review for claude, 4 review for codex.
TEST_F(ImportEntriesFlowTest, PlansEveryKindOfChangeAcrossTwoAgents) {
  const persistence::Entries entries = plan();
  ASSERT_EQ(entries.targets.size(), 5u);
  auto expect = [&](std::size_t i, const std::string& agent, const std::string& skill,
                    persistence::EntryChange::Kind kind) {
    SCOPED_TRACE(skill);
    EXPECT_EQ(entries.targets[i].entry.agent_id, agent);
    EXPECT_EQ(entries.targets[i].skill_key, skill);
    EXPECT_EQ(entries.targets[i].change.kind(), kind);
  };
  expect(0, "claude", "docs", persistence::EntryChange::Kind::keep);
  expect(1, "claude", "lint", persistence::EntryChange::Kind::remove);
  expect(2, "claude", "notes", persistence::EntryChange::Kind::replace);
  expect(3, "claude", "review", persistence::EntryChange::Kind::replace);
  expect(4, "codex", "review", persistence::EntryChange::Kind::create);

  // Names on disk come from the operation id and the target's position.
  const std::string prefix = std::string(".corvane-") + k_import_id + "-";
  // if_remove() gives a pointer to an optional backup, hence the two dereferences: the pointer
  // says that the change is a removal, the optional whether there is something to set aside.
  ASSERT_TRUE(entries.targets[1].change.if_remove()->has_value());
  EXPECT_EQ((*entries.targets[1].change.if_remove())->backup,
            scene_.root_of("claude") / (prefix + "1-disabled"));
  // A replacement uses the bare position, as in "-3", while a new link adds "-created" and a
  // backup "-disabled", so the kinds stay apart in one folder.
  EXPECT_EQ(entries.targets[3].change.if_replace()->staging,
            scene_.root_of("claude") / (prefix + "3"));
  EXPECT_EQ(entries.targets[4].change.if_create()->staging,
            scene_.root_of("codex") / (prefix + "4-created"));
  // The change leads from artifact a to artifact b; a new entry has no earlier target.
  EXPECT_EQ(entries.targets[3].before_target, scene_.artifact('a'));
  EXPECT_EQ(entries.targets[3].entry.target_path, scene_.artifact('b'));
  EXPECT_EQ(entries.targets[4].before_target, std::nullopt);

  // Both folders of codex are missing. The parent is listed first because a folder is created
  // without its parents, and there is no identity to record before it exists.
  ASSERT_EQ(entries.directories.size(), 2u);
  EXPECT_EQ(entries.directories[0].path, scene_.home / ".codex");
  EXPECT_EQ(entries.directories[1].path, scene_.root_of("codex"));
  EXPECT_FALSE(entries.directories[0].identity.has_value());

  // The application of old to codex gets no target: it is only forgotten, and a problem tells that
  // its entry is not managed.
  ASSERT_EQ(entries.forgotten_relations.size(), 1u);
  EXPECT_EQ(entries.forgotten_relations[0], persistence::ForgottenRelation("codex", "old"));
  ASSERT_EQ(entries.problems.size(), 1u);
  EXPECT_EQ(entries.problems[0].code, "entry_unmanaged");
  EXPECT_EQ(entries.problems[0].object_key, "old");
}

// Follows an import to its end: apply, check, write the rows, check again, finish. The check runs
// on both sides of the write because nothing on disk may change by it.
TEST_F(ImportEntriesFlowTest, AppliesCommitsAndFinishesTheImport) {
  const auto own_folder_before = test_support::disk_state(scene_.entry("claude", "notes"));
  persistence::Entries entries = planned_and_applied();

  EXPECT_TRUE(is_link_to(scene_.entry("claude", "review"), scene_.artifact('b')));
  EXPECT_TRUE(is_link_to(scene_.entry("claude", "notes"), scene_.artifact('f')));
  EXPECT_TRUE(is_link_to(scene_.entry("claude", "docs"), scene_.artifact('d')));
  EXPECT_TRUE(is_link_to(scene_.entry("codex", "review"), scene_.artifact('b')));
  EXPECT_FALSE(present(scene_.entry("claude", "lint")));
  // The agent's own folder is parked, whole, until the import is finished.
  const fs::path parked = *entries.targets[2].change.if_replace()->old_staging;
  auto parked_state = test_support::disk_state(parked);
  // Compares the number of paths only: nothing of the user's folder was lost in the move.
  EXPECT_EQ(parked_state.size(), own_folder_before.size());

  // The journal with its progress log holds every identity the import recorded.
  auto row = mutation(k_import_id);
  ASSERT_TRUE(row.has_value());
  auto stored = json::read_stored_record<persistence::AccountImportJournal>(row->second);
  ASSERT_TRUE(stored.has_value());
  // The row was written before the disk steps, so the identities found since then come from
  // replaying the progress log onto it. The result must equal what the import holds in memory.
  ASSERT_TRUE(
      apply_account_import_progress(account_import_progress_path(store(), k_import_id), *stored)
          .has_value());
  EXPECT_EQ(stored->entries, entries);
  // Two records that both lack an identity would be equal too, so these lines prove that the
  // identities are really there.
  EXPECT_TRUE(entries.directories[1].identity.has_value());
  EXPECT_TRUE(entries.targets[4].change.if_create()->staged.has_value());

  ASSERT_TRUE(check_import_entries(entries).has_value());
  ASSERT_TRUE(write_rows(entries).has_value());
  // lint has lost its row and old has none, while notes, once the user's own folder, is now
  // managed.
  EXPECT_EQ(managed_rows(), (std::set<std::string>{"claude docs d 1", "claude notes f 1",
                                                   "claude review b 1", "codex review b 1"}));
  EXPECT_EQ(count("SELECT count(*) FROM agent_applications"), 4);
  ASSERT_TRUE(check_import_entries(entries).has_value());

  // Until the finish the parked folder and the backup are still there for a roll-back; finishing
  // removes them, so afterwards there is no residue.
  EXPECT_EQ(import_entries_residue_exists(entries), true);
  ASSERT_TRUE(finish_import_entries(entries).has_value());
  EXPECT_EQ(import_entries_residue_exists(entries), false);
  EXPECT_FALSE(present(parked));
  // Finishing again finds its work done.
  const auto finished = disk();
  ASSERT_TRUE(finish_import_entries(entries).has_value());
  EXPECT_EQ(disk(), finished);
}

// Rolls back after a full publication, the point where the most has to be undone: a new entry, two
// replacements, a removal and two created folders.
TEST_F(ImportEntriesFlowTest, RollBackPutsEveryEntryBackByteForByte) {
  const auto before = disk();
  persistence::Entries entries = planned_and_applied();
  ASSERT_NE(disk(), before);

  ASSERT_TRUE(roll_back_import_entries(entries).has_value());
  // Same objects (inodes), same links, same bytes, and the created folders gone.
  EXPECT_EQ(disk(), before);
  EXPECT_FALSE(present(scene_.home / ".codex"));
  EXPECT_EQ(import_entries_residue_exists(entries), false);
  // A roll-back may itself be interrupted and repeated, so a second run must succeed and change
  // nothing.
  ASSERT_TRUE(roll_back_import_entries(entries).has_value());
  EXPECT_EQ(disk(), before);
}

// Interrupts the import after all links are staged and before the first one is published.
TEST_F(ImportEntriesFlowTest, RollBackAfterTheStagePassRemovesStagingLinksAndFolders) {
  const auto before = disk();
  persistence::Entries entries = plan();
  auto save = journaled(entries);
  // Two folders and five targets are saved; the last save fails, so nothing is published.
  int saves = 0;
  auto applied = apply_import_entries(
      entries, [&](const persistence::Entries& current, ImportEntriesStep step) {
        // Two folders and five targets make seven saves, so the failing one belongs to codex's
        // review, the last target. save() is not called for it, so the journal never gets that
        // record.
        if (++saves == 7)
          return AccountImportResult<void>(
              std::unexpected(AccountImportError(AccountImportError::Kind::busy)));
        return save(current, step);
      });
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().kind, Kind::journal);
  // The journal's own error survives the way through ImportEntriesFailure: busy goes in and busy
  // comes out.
  EXPECT_EQ(to_account_import_error(applied.error()).kind(), AccountImportError::Kind::busy);
  EXPECT_TRUE(present(entries.targets[4].change.if_create()->staging));
  // The new link exists only under its staging name; the entry itself still leads to the old
  // artifact.
  EXPECT_TRUE(is_link_to(scene_.entry("claude", "review"), scene_.artifact('a')));

  ASSERT_TRUE(roll_back_import_entries(entries).has_value());
  EXPECT_EQ(disk(), before);
}

// Recreates the gap between making a link and recording its identity, in which a link exists that
// the journal can only name.
TEST_F(ImportEntriesFlowTest, RollBackRemovesALinkStagedBeforeItsIdentityWasSaved) {
  const auto before = disk();
  persistence::Entries entries = plan();
  auto save = journaled(entries);
  // Saves: two folders, then the targets; the fifth is the one after notes' link was staged.
  int saves = 0;
  auto applied = apply_import_entries(
      entries, [&](const persistence::Entries& current, ImportEntriesStep step) {
        // Saves 1 and 2 are the folders, 3 is docs, 4 is lint and 5 is notes, the target at
        // position 2.
        if (++saves == 5)
          return AccountImportResult<void>(
              std::unexpected(AccountImportError(AccountImportError::Kind::state_failure)));
        return save(current, step);
      });
  ASSERT_FALSE(applied.has_value());
  const fs::path staging = entries.targets[2].change.if_replace()->staging;
  ASSERT_TRUE(is_link_to(staging, scene_.artifact('f')));

  // Recovery only has what reached the journal and its log: no identity for that link.
  auto row = mutation(k_import_id);
  auto stored = json::read_stored_record<persistence::AccountImportJournal>(row->second);
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(
      apply_account_import_progress(account_import_progress_path(store(), k_import_id), *stored)
          .has_value());
  // The folders were saved before the failure and have their identities, while the notes link has
  // none. The roll-back must deal with both kinds in one record.
  ASSERT_TRUE(present(stored->entries.directories[1].path));
  ASSERT_TRUE(stored->entries.directories[1].identity.has_value());
  ASSERT_FALSE(stored->entries.targets[2].change.if_replace()->staged.has_value());
  // Uses the entries read back from the journal, not those in memory, which may know more than a
  // later process could.
  ASSERT_TRUE(roll_back_import_entries(stored->entries).has_value());
  EXPECT_EQ(disk(), before);
}

TEST_F(ImportEntriesFlowTest, RollBackAfterPartOfThePublicationUndoesWhatWasPublished) {
  const auto before = disk();
  persistence::Entries entries = plan();
  auto save = journaled(entries);
  // The staged link of codex disappears after staging: the publication stops at that target,
  // after the four changes of claude took effect.
  int saves = 0;
  auto applied = apply_import_entries(
      entries, [&](const persistence::Entries& current, ImportEntriesStep step) {
        // The record is saved first and the link removed after it, so the journal describes a link
        // that is no longer there.
        auto saved = save(current, step);
        if (++saves == 7) fs::remove(current.targets[4].change.if_create()->staging);
        return saved;
      });
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().kind, Kind::stale);
  // claude's entries come before codex's, so they were already published when the missing link
  // stopped the run.
  EXPECT_TRUE(is_link_to(scene_.entry("claude", "review"), scene_.artifact('b')));
  EXPECT_FALSE(present(scene_.entry("claude", "lint")));

  // The roll-back has to undo four published changes and also accept that the staged link of the
  // fifth is missing.
  ASSERT_TRUE(roll_back_import_entries(entries).has_value());
  EXPECT_EQ(disk(), before);
}

TEST_F(ImportEntriesFlowTest, AFolderReplacedByAnotherOfTheSameNameIsLeftAndTheRollBackGoesOn) {
  persistence::Entries entries = planned_and_applied();
  const fs::path root = scene_.root_of("codex");
  // The rename takes the created folder away with the link inside it; the new folder has the same
  // name but another identity.
  fs::rename(root, root_ / "moved");
  fs::create_directory(root);

  // The folder is not the one the import made: it stays, and nothing else waits for it.
  auto undone = roll_back_import_entries(entries);
  // A folder that is not the import's own is no failure: the roll-back passes over it and still
  // reports success.
  ASSERT_TRUE(undone.has_value()) << undone.error().detail;
  EXPECT_TRUE(fs::is_directory(root));
  // Everything of claude is back; the new folder of codex stays where it is.
  EXPECT_TRUE(is_link_to(scene_.entry("claude", "review"), scene_.artifact('a')));
  EXPECT_TRUE(present(scene_.entry("claude", "lint")));
}

TEST_F(ImportEntriesFlowTest, ApplyRefusesARootReplacedByALinkAndTouchesNothing) {
  persistence::Entries entries = plan();
  auto save = journaled(entries);
  const fs::path root = scene_.root_of("claude");
  fs::rename(root, root_ / "real-skills");
  // Every path below the root still leads to the same entries, so only a look at the root itself
  // can tell that it has become a link.
  fs::create_directory_symlink(root_ / "real-skills", root);
  const auto before = disk();
  // The real folder is compared separately, because a change made through the link would land
  // there.
  const auto moved_before = test_support::disk_state(root_ / "real-skills");

  auto applied = apply_import_entries(entries, save);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().kind, Kind::stale);
  EXPECT_EQ(disk(), before);
  EXPECT_EQ(test_support::disk_state(root_ / "real-skills"), moved_before);
}

TEST_F(ImportEntriesFlowTest, AnEntryRecreatedByAnotherHandFailsTheCommitCheck) {
  persistence::Entries entries = planned_and_applied();
  const fs::path entry = scene_.entry("codex", "review");
  fs::remove(entry);
  // The new link has the very same target, so comparing targets would find nothing wrong; only the
  // recorded identity tells it from the link the import made.
  fs::create_directory_symlink(scene_.artifact('b'), entry);
  auto checked = check_import_entries(entries);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().kind, Kind::stale);
  // The form used at commit finds the same fault but reports it as the import's device conflict.
  auto at_commit = check_import_entries_at_commit(entries);
  ASSERT_FALSE(at_commit.has_value());
  EXPECT_EQ(at_commit.error().kind(), AccountImportError::Kind::device_conflict);
}

// The check also covers what was set aside: a roll-back would put the backup back, so it must
// still be the object that was removed.
TEST_F(ImportEntriesFlowTest, ABackupThatNoLongerHoldsTheOldContentFailsTheCommitCheck) {
  persistence::Entries entries = planned_and_applied();
  // Position 1 is lint, the one removal in the plan.
  const persistence::EntryBackup& backup = **entries.targets[1].change.if_remove();
  fs::remove(backup.backup);
  fs::create_directory_symlink(scene_.artifact('g'), backup.backup);
  EXPECT_FALSE(check_import_entries(entries).has_value());
}

// Planning refusals: each leaves the disk exactly as it was and journals nothing.
struct PlanRefusal {
  const char* name;
  // Disturbs the scene on disk or the planning context, and runs before the test takes its picture
  // of the disk.
  std::function<void(test_support::ImportScene&, ImportPlanningContext&)> arrange;
  Kind kind;
};

class ImportPlanRefusalTest : public test_support::ImportEntriesTest,
                              public ::testing::WithParamInterface<PlanRefusal> {};

TEST_P(ImportPlanRefusalTest, RefusesAndLeavesTheDiskAsItWas) {
  GetParam().arrange(scene_, context_);
  const auto before = disk();
  auto planned = plan_import_entries(store(), context_);
  ASSERT_FALSE(planned.has_value());
  EXPECT_EQ(planned.error().kind, GetParam().kind);
  EXPECT_EQ(disk(), before);
  // A journal row would make a later recovery work on an import that never began.
  EXPECT_EQ(count("SELECT count(*) FROM mutations"), 0);
}

// The name of each case becomes part of the test's name, so it must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportPlanRefusalTest,
    ::testing::Values(
        PlanRefusal{"TwoSkillsOnOneEntryPath",
                    [](test_support::ImportScene&, ImportPlanningContext& context) {
                      // extra is a skill of its own, but the changed adapter gives it the entry
                      // name review. For codex, review and extra then lead to one path, and
                      // planning must not choose between them.
                      context.skill_names["extra"] = "extra";
                      context.hashes["extra"] = artifact_hash_of('b');
                      context.applications.emplace("codex", "extra");
                      // The old adapter is copied first, as the new one calls it and takes its
                      // place in the context.
                      auto adapter = context.agent_skill_target;
                      context.agent_skill_target = [adapter](std::string_view agent,
                                                             std::string_view name,
                                                             const fs::path& target) {
                        return adapter(agent, name == "extra" ? "review" : name, target);
                      };
                    },
                    Kind::stale},
        PlanRefusal{"ManagedEntryReplacedByAnotherFolder",
                    [](test_support::ImportScene& scene, ImportPlanningContext&) {
                      const fs::path entry = scene.entry("claude", "docs");
                      // The folder is built aside and then renamed into place, so a real folder
                      // stands where the managed link was.
                      test_support::write_file(scene.home / "fresh" / "SKILL.md", "skill d\n");
                      fs::remove(entry);
                      fs::rename(scene.home / "fresh", entry);
                    },
                    Kind::stale},
        PlanRefusal{"ManagedEntryPointingElsewhere",
                    [](test_support::ImportScene& scene, ImportPlanningContext&) {
                      const fs::path entry = scene.entry("claude", "lint");
                      fs::remove(entry);
                      // There is still a link at the entry, but it leads to an artifact other than
                      // the recorded one.
                      fs::create_directory_symlink(scene.artifact('g'), entry);
                    },
                    Kind::stale},
        PlanRefusal{
            "AdapterRootOutsideTheHome",
            [](test_support::ImportScene& scene, ImportPlanningContext& context) {
              context.agent_skill_target =
                  [scene](
                      std::string_view agent, std::string_view name,
                      const fs::path& target) -> base::MessageResult<persistence::AgentEntryPlan> {
                // The entry lies directly in its root, so the one thing wrong is that the root is
                // beside the home and not inside it.
                const fs::path root = scene.home.parent_path() / "outside";
                return persistence::AgentEntryPlan{std::string(agent),       scene.home, root,
                                                   root / std::string(name), target,     true};
              };
            },
            Kind::stale},
        PlanRefusal{
            "EntryPathNotDirectlyInItsRoot",
            [](test_support::ImportScene& scene, ImportPlanningContext& context) {
              context.agent_skill_target =
                  [scene](
                      std::string_view agent, std::string_view name,
                      const fs::path& target) -> base::MessageResult<persistence::AgentEntryPlan> {
                // The reverse case: the root is sound, but the entry lies one level too deep in
                // "deeper".
                const std::string id(agent);
                return persistence::AgentEntryPlan{id,
                                                   scene.home,
                                                   scene.root_of(id),
                                                   scene.root_of(id) / "deeper" / std::string(name),
                                                   target,
                                                   true};
              };
            },
            Kind::stale},
        // The first agent's sound root stands for no other root of the same home.
        PlanRefusal{"ASecondAgentsRootThatIsALink",
                    [](test_support::ImportScene& scene, ImportPlanningContext& context) {
                      context.skill_names["extra"] = "extra";
                      context.hashes["extra"] = artifact_hash_of('b');
                      context.applications.emplace("claude", "extra");
                      const fs::path elsewhere = scene.home.parent_path() / "elsewhere";
                      fs::create_directories(elsewhere);
                      fs::create_directories(scene.home / ".codex");
                      // The link leads to an existing folder, so it is refused for being a link
                      // and not for pointing at nothing.
                      fs::create_directory_symlink(elsewhere, scene.root_of("codex"));
                    },
                    Kind::stale},
        PlanRefusal{"AnEntryPathTakenByTheUsersOwnFolder",
                    [](test_support::ImportScene& scene, ImportPlanningContext&) {
                      // Planning wants a new link here and finds a folder the database knows
                      // nothing of, which it must not replace.
                      test_support::write_file(scene.entry("codex", "review") / "SKILL.md",
                                               "mine\n");
                    },
                    Kind::stale},
        PlanRefusal{"AnAppliedSkillWithoutArtifactHash",
                    [](test_support::ImportScene&, ImportPlanningContext& context) {
                      // The application stays while its hash is gone. The fault is in the data and
                      // not on the device, so the kind is storage and not stale.
                      context.hashes.erase("review");
                    },
                    Kind::storage},
        PlanRefusal{"AnApplicationWithoutSnapshotSkill",
                    [](test_support::ImportScene&, ImportPlanningContext& context) {
                      // The reverse of the case above: there is a hash, but no skill of that name
                      // in the snapshot.
                      context.applications.emplace("codex", "ghost");
                      context.hashes["ghost"] = artifact_hash_of('b');
                    },
                    Kind::storage},
        PlanRefusal{"AForgottenApplicationOfAnInactiveAgent",
                    [](test_support::ImportScene&, ImportPlanningContext& context) {
                      // The scene has an application of old to codex that this import forgets, and
                      // codex is no longer among the active agents.
                      context.active_agents = std::set<std::string>{"claude"};
                    },
                    Kind::stale}),
    [](const auto& info) { return std::string(info.param.name); });

// What is in the way is named with its agent and whole path, every place at once, so that the
// user can clear them all before trying again: the user's own folder, and a link copied from
// another computer that points at nothing here.
TEST_F(ImportEntriesFlowTest, NamesEveryEntryInTheWayOfNewLinksAtOnce) {
  // Gives codex a second new link, so that two places can be occupied at once.
  context_.skill_names["extra"] = "extra";
  context_.hashes["extra"] = artifact_hash_of('b');
  context_.applications.emplace("codex", "extra");
  test_support::write_file(scene_.entry("codex", "review") / "SKILL.md", "mine\n");
  fs::create_directory_symlink("/home/olduser/.local/share/corvane/content/gone",
                               scene_.entry("codex", "extra"));
  const auto before = disk();

  auto planned = plan_import_entries(store(), context_);
  ASSERT_FALSE(planned.has_value());
  EXPECT_EQ(planned.error().kind, Kind::stale);
  // Both places are expected from one attempt, extra before review, in the order of the skills and
  // not in the order they were made.
  const std::vector<sync_contracts::EntryInTheWay> expected{
      {"codex", scene_.entry("codex", "extra").string()},
      {"codex", scene_.entry("codex", "review").string()}};
  EXPECT_EQ(planned.error().in_the_way, expected);
  EXPECT_EQ(disk(), before);

  // The import reports them with its device conflict, as the sync engine receives it.
  const sync_contracts::AccountImportError reported =
      to_snapshot_import_error(device_conflict_of(planned.error()));
  EXPECT_EQ(reported.code(), "snapshot_import_device_conflict");
  EXPECT_EQ(reported.entries_in_the_way(), expected);
}

// docs was to be kept and lint to be removed. Both are in the way once something else stands
// there, whatever the plan meant to do with them.
TEST_F(ImportEntriesFlowTest, NamesEveryManagedEntryThatSomethingElseTookThePlaceOf) {
  const fs::path docs = scene_.entry("claude", "docs");
  const fs::path lint = scene_.entry("claude", "lint");
  fs::remove(docs);
  test_support::write_file(docs / "SKILL.md", "the user's own\n");
  fs::remove(lint);
  // A link counts as well as a folder: it is the wrong target that makes it foreign.
  fs::create_directory_symlink(scene_.artifact('g'), lint);

  auto planned = plan_import_entries(store(), context_);
  ASSERT_FALSE(planned.has_value());
  const std::vector<sync_contracts::EntryInTheWay> expected{{"claude", docs.string()},
                                                            {"claude", lint.string()}};
  EXPECT_EQ(planned.error().in_the_way, expected);
  EXPECT_EQ(device_conflict_of(planned.error()).entries_in_the_way(), expected);
}

TEST_F(ImportEntriesFlowTest, ADatabaseHeldByAnotherProcessMakesPlanningBusyNotFailed) {
  // Held exclusively for as long as planning waits for it, so its first read runs out.
  auto other = raw_connection();
  // An exclusive transaction keeps other connections from reading until it ends.
  ASSERT_TRUE(other.execute_batch("BEGIN EXCLUSIVE").has_value());
  auto planned = plan_import_entries(store(), context_);
  // Ended before the assertions, since a failing ASSERT leaves the test at once and the lock would
  // still be held.
  ASSERT_TRUE(other.execute_batch("ROLLBACK").has_value());
  ASSERT_FALSE(planned.has_value());
  EXPECT_EQ(planned.error().kind, Kind::busy) << planned.error().detail;
  EXPECT_EQ(to_account_import_error(planned.error()).code(), "busy");
}

TEST_F(ImportEntriesFlowTest, AgentsThatCannotTakeASkillGetProblemsAndTheRestGoesOn) {
  // docs is asked for two more agents: gemini, whose adapter call fails, and opencode, which has a
  // home but no usable root. Neither may stop the import.
  context_.applications.emplace("gemini", "docs");
  context_.applications.emplace("opencode", "docs");
  context_.agent_homes["opencode"] = scene_.home;
  auto adapter = context_.agent_skill_target;
  context_.agent_skill_target =
      [adapter](std::string_view agent, std::string_view name,
                const fs::path& target) -> base::MessageResult<persistence::AgentEntryPlan> {
    if (agent == "gemini") return std::unexpected(std::string("agent_extension_inactive"));
    return adapter(agent, name, target);  // opencode's root is missing and may not be created
  };
  const persistence::Entries entries = plan();
  // The same five targets as without the two agents: an agent that cannot take a skill adds a
  // problem but no target.
  EXPECT_EQ(entries.targets.size(), 5u);
  std::set<std::string> problems;
  for (const auto& problem : entries.problems) {
    problems.insert(problem.agent_id + " " + problem.object_key + " " + problem.code);
  }
  EXPECT_EQ(problems, (std::set<std::string>{"codex old entry_unmanaged",
                                             "gemini docs agent_extension_inactive",
                                             "opencode docs agent_target_unavailable"}));
}

TEST_F(ImportEntriesFlowTest, ManyAgentsAnswersAreAskedAheadEachAgentOnAThreadOfItsOwn) {
  // Forty more skills for three agents add 120 applications. The numbers start at 100 so that the
  // keys have equal length and sort as they count.
  for (int i = 0; i < 40; ++i) {
    const std::string key = "skill-" + std::to_string(100 + i);
    context_.skill_names[key] = key;
    context_.hashes[key] = artifact_hash_of('b');
    for (const char* agent : {"claude", "codex", "gemini"})
      context_.applications.emplace(agent, key);
  }
  // What the adapter was asked, by agent. Several agent threads write to it, so each access during
  // planning holds the mutex.
  struct Asked {
    std::mutex mutex;
    std::condition_variable codex_seen;
    std::map<std::string, std::vector<std::string>> names;
    std::map<std::string, std::set<std::thread::id>> threads;
    // Whether Claude Code's first answer waits until Codex has been asked, which only agents
    // asked at once can do; and whether it saw that.
    bool wait_for_codex = false;
    bool saw_codex = false;
  };
  auto adapter = context_.agent_skill_target;
  // The adapter it returns keeps a reference to asked, so that object must live as long as plans
  // are made with it.
  auto asking = [&](Asked& asked) {
    return [adapter, &asked](
               std::string_view agent, std::string_view name,
               const fs::path& target) -> base::MessageResult<persistence::AgentEntryPlan> {
      {
        std::unique_lock lock(asked.mutex);
        // Read before the name is added, so it is true for an agent's first question only.
        const bool first = asked.names[std::string(agent)].empty();
        asked.names[std::string(agent)].emplace_back(name);
        asked.threads[std::string(agent)].insert(std::this_thread::get_id());
        // The name is already in the map and the mutex is held, so a waiting claude cannot miss
        // it.
        if (agent == "codex") asked.codex_seen.notify_all();
        if (agent == "claude" && first && asked.wait_for_codex) {
          // Generous: a loaded machine may start the other threads late.
          asked.saw_codex = asked.codex_seen.wait_for(
              lock, std::chrono::seconds(60), [&] { return asked.names.contains("codex"); });
        }
      }
      // gemini refuses every question, so the comparison also covers the problems and how often an
      // agent is asked after a refusal.
      if (agent == "gemini") return std::unexpected(std::string("agent_extension_inactive"));
      return adapter(agent, name, target);
    };
  };

  // The plan made before agents_answer_at_once is set is the measure for the other one.
  Asked one_by_one;
  context_.agent_skill_target = asking(one_by_one);
  const persistence::Entries expected = plan();
  Asked ahead;
  ahead.wait_for_codex = true;
  context_.agent_skill_target = asking(ahead);
  context_.agents_answer_at_once = true;
  const persistence::Entries planned = plan();

  // The same plan, the same questions in the same order for each agent; each agent asked on one
  // thread, and Codex asked while Claude Code's first answer was still under way.
  EXPECT_EQ(planned, expected);
  EXPECT_EQ(planned.targets.size(), expected.targets.size());
  EXPECT_EQ(ahead.names, one_by_one.names);
  // The forty skills added above and review, which the scene already applies to codex.
  EXPECT_EQ(ahead.names["codex"].size(), 41u);
  // One thread id for an agent means that its own questions never overlap, so an adapter need only
  // stand calls for different agents at once.
  for (const auto& [agent, ids] : ahead.threads) EXPECT_EQ(ids.size(), 1u) << agent;
  EXPECT_TRUE(ahead.saw_codex);

  // A skill the snapshot holds no content for still stops planning, as asked one by one.
  context_.hashes.erase("skill-120");
  auto planned_without = plan_import_entries(store(), context_);
  ASSERT_FALSE(planned_without.has_value());
  EXPECT_EQ(planned_without.error().detail, "no artifact hash for the application");
}

TEST_F(ImportEntriesFlowTest, CommitRowsSkipSkillsWithoutACenterAndDropForgottenApplications) {
  persistence::Entries entries = planned_and_applied();
  // The center disappears between the disk steps and the commit, so the link of notes is on disk
  // but no row can refer to a center.
  exec("DELETE FROM centers WHERE id = 'c-notes'");
  ASSERT_TRUE(write_rows(entries).has_value());
  EXPECT_EQ(managed_rows(),
            (std::set<std::string>{"claude docs d 1", "claude review b 1", "codex review b 1"}));
  // No target stands for old, and lint's target is a removal; the applications of both must still
  // go.
  EXPECT_EQ(count("SELECT count(*) FROM agent_applications WHERE center_id = 'c-old'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM agent_applications WHERE center_id = 'c-lint'"), 0);
}

// The rows of a target's entry path go whatever their name; another agent's row at the same
// path stays, and writing the rows again gives the same rows.
TEST_F(ImportEntriesFlowTest, CommitRowsReplaceEveryRowOfTheEntryPathAndOnlyThose) {
  persistence::Entries entries = planned_and_applied();
  const std::string docs = scene_.entry("claude", "docs").string();
  // Two foreign rows with the path of claude's docs. The stray one has the same agent and must go;
  // the codex one must stay, and shows as "codex docs h 0" because codex has no application of
  // that center.
  exec(
      "INSERT INTO managed_entries (agent_id, entry_name, center_id, entry_path, "
      "expected_target_path, expected_artifact_hash) VALUES ('claude', 'stray', 'c-old', '" +
      docs + "', '/t', 'h'), ('codex', 'docs', 'c-docs', '" + docs + "', '/t', 'h')");
  ASSERT_TRUE(write_rows(entries).has_value());
  const std::set<std::string> written{"claude docs d 1", "claude notes f 1", "claude review b 1",
                                      "codex docs h 0", "codex review b 1"};
  EXPECT_EQ(managed_rows(), written);
  ASSERT_TRUE(write_rows(entries).has_value());
  EXPECT_EQ(managed_rows(), written);
  // managed_rows() returns a set, which would hide a row written twice, so the rows are counted as
  // well.
  EXPECT_EQ(count("SELECT count(*) FROM managed_entries"), 5);
}

TEST_F(ImportEntriesFlowTest, CommitRowsRefuseAReplacementWithoutItsStagedIdentity) {
  persistence::Entries entries = planned_and_applied();
  // The row of a replaced entry needs the identity of the new link. Without it the write is
  // refused instead of storing a managed entry that could not be recognised later.
  entries.targets[3].change.if_replace()->staged.reset();
  auto written = write_rows(entries);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "state database is not readable: invalid account import state");
}

TEST(ReadEntryChange, ReadsEachVariantAndRefusesMalformedValues) {
  struct Case {
    const char* json;
    // When false, the value must be refused and kind has no meaning.
    bool ok;
    persistence::EntryChange::Kind kind;
  };
  // A change is an object with exactly one known key. Remove may be null, which means there is
  // nothing to set aside, but Keep and Create may not. A bare string, two keys, an unknown key and
  // an empty object are refused. birth_time may be null or left out.
  const Case cases[] = {
      {R"({"Keep":{"device":1,"inode":2,"birth_time":null}})", true,
       persistence::EntryChange::Kind::keep},
      {R"({"Create":{"entry":"/h/s/a","target":"/c/x","staging":"/h/s/.s","staged":null,)"
       R"("allow_occupied_before_publication":false}})",
       true, persistence::EntryChange::Kind::create},
      {R"({"Replace":{"entry":"/h/s/a","target":"/c/x","staging":"/h/s/.s",)"
       R"("original":{"device":1,"inode":2},"staged":null,"anchor":null,"old_staging":null}})",
       true, persistence::EntryChange::Kind::replace},
      {R"({"Remove":null})", true, persistence::EntryChange::Kind::remove},
      {R"({"Remove":{"entry":"/h/s/a","backup":"/h/s/.b","original":{"device":1,"inode":2}}})",
       true, persistence::EntryChange::Kind::remove},
      {R"({"Keep":null})", false, {}},
      {R"({"Create":null})", false, {}},
      {R"("Remove")", false, {}},
      {R"({"Remove":null,"Keep":{"device":1,"inode":2}})", false, {}},
      {R"({"Rename":null})", false, {}},
      {R"({})", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = json::json_value_from_slice(c.json);
    // The malformed cases are still valid JSON, so a refusal must come from reading the change and
    // not from parsing.
    ASSERT_TRUE(value.has_value());
    auto change = read_entry_change(*value);
    ASSERT_EQ(change.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(change->kind(), c.kind);
    // Written back, it reads as the same change.
    auto text = serialize_entry_change(*change);
    ASSERT_TRUE(text.has_value());
    auto again = json::read_stored_record<persistence::EntryChange>(*text);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *change);
  }
}

TEST(OwnedDirectories, RecordIdentityAndRemoveOnlyTheirOwnEmptyFolder) {
  // mkdtemp writes the chosen name over the six X characters, so it needs a buffer it may change.
  std::string pattern = (fs::temp_directory_path() / "corvane-owned-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path top = pattern;
  persistence::OwnedDirectory made{top / "made", std::nullopt};
  ASSERT_TRUE(create_owned_directory(made).has_value());
  EXPECT_TRUE(made.identity.has_value());
  // A folder that already exists is refused and not adopted, or a roll-back could later remove a
  // folder of the user.
  persistence::OwnedDirectory again{top / "made", std::nullopt};
  EXPECT_EQ(create_owned_directory(again).error(), "Agent root changed before publication");
  persistence::OwnedDirectory orphan{top / "a" / "b", std::nullopt};
  EXPECT_FALSE(create_owned_directory(orphan).has_value());  // never with parents
  EXPECT_FALSE(fs::exists(top / "a"));

  // Someone's file inside: the folder stays.
  test_support::write_file(made.path / "theirs.txt", "x");
  // Success although the folder stays: keeping someone's file is a proper end of a roll-back, not
  // an error.
  ASSERT_TRUE(remove_owned_directory(made).has_value());
  EXPECT_TRUE(fs::exists(made.path / "theirs.txt"));
  fs::remove(made.path / "theirs.txt");
  ASSERT_TRUE(remove_owned_directory(made).has_value());
  EXPECT_FALSE(fs::exists(made.path));
  ASSERT_TRUE(remove_owned_directory(made).has_value());  // gone already

  // Made just before an interruption, its identity never journaled: removed only while empty.
  fs::create_directory(made.path);
  test_support::write_file(made.path / "theirs.txt", "x");
  // Without an identity the name is all there is to go by, so emptiness is the only ground for
  // removing the folder.
  ASSERT_TRUE(
      remove_owned_directory(persistence::OwnedDirectory{made.path, std::nullopt}).has_value());
  EXPECT_TRUE(fs::exists(made.path / "theirs.txt"));
  fs::remove(made.path / "theirs.txt");
  ASSERT_TRUE(
      remove_owned_directory(persistence::OwnedDirectory{made.path, std::nullopt}).has_value());
  EXPECT_FALSE(fs::exists(made.path));
  // Another folder under the recorded name stays, and the roll-back does not stop there.
  persistence::OwnedDirectory recorded{top / "recorded", std::nullopt};
  ASSERT_TRUE(create_owned_directory(recorded).has_value());
  // The first folder is moved and not deleted, so it keeps its inode and the new folder cannot be
  // given the same one.
  fs::rename(recorded.path, top / "aside");
  fs::create_directory(recorded.path);
  EXPECT_TRUE(remove_owned_directory(recorded).has_value());
  EXPECT_TRUE(fs::exists(recorded.path));

  // Collects the folders an import would have to create: .a exists, so only x and the skills
  // folder in it are missing.
  std::set<fs::path> missing;
  fs::create_directories(top / "home" / ".a");
  ASSERT_TRUE(
      validate_import_agent_root(top / "home", top / "home" / ".a" / "x" / "skills", missing)
          .has_value());
  EXPECT_EQ(missing,
            (std::set<fs::path>{top / "home" / ".a" / "x", top / "home" / ".a" / "x" / "skills"}));
  // A root beside the home is refused, whether or not it exists.
  EXPECT_EQ(validate_import_agent_root(top / "home", top / "other", missing).error(),
            "unsafe Agent root");
  fs::remove_all(top);
}

}  // namespace import_entries_test
}  // namespace corvane::lifecycle::import_entries
