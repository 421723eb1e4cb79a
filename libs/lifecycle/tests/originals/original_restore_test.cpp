// Restoring and exporting saved agent originals end to end on a real store and agent folder.
#include "corvane/lifecycle/originals/original_restore.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "corvane/lifecycle/originals/agent_original_storage.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/platform/testing/helper_child.hpp"
#include "corvane/platform/testing/unwritable_folder.hpp"
#include "original_restore_fixture.hpp"

namespace corvane::lifecycle::originals {
namespace original_restore_test {

using namespace restore_fixture;

// Runs restores, exports and their recovery against the seeded store, then compares the returned
// code with what is left on disk and in the database. The mutation's state tells how far a change
// got: "none" before it is journaled, "prepared" while it can still be undone, "committed" until
// its clean-up is finished, then "completed", or "rolled_back" when it was undone. Failures are
// brought about by changing the folders beforehand or through the hook at the second link check.
// For the interrupted restore, a second process started with this variable set to the test's root
// runs the restore and is killed halfway.
constexpr const char* crash_variable = "CORVANE_ORIGINAL_RESTORE_TEST_CRASH";

// A missing file reads as an empty string, so a comparison with the expected text fails with both
// values shown instead of throwing.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Looks only at the folder's direct entries. A staging folder such as ".corvane-restore-" followed
// by the request id counts as a leftover.
bool working_names_left(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".corvane-")) return true;
  }
  return false;
}

// In the second process: runs a restore and, at the re-check made after the copy was staged,
// reports and waits to be killed.
[[maybe_unused]] const bool helper_ran = [] {
  // This runs while the program's globals are being initialized, before main and therefore before
  // any test. Without the variable it returns at once and the ordinary test run goes on.
  const char* argument = std::getenv(crash_variable);
  if (argument == nullptr) return false;
  auto opened = persistence::StateStore::open(std::filesystem::path(argument) / "store",
                                              platform::create_process_host());
  // The parent is blocked waiting for a word from this process, so a failure has to be reported
  // too. Leaving through _exit keeps the child from returning into main and running the tests
  // itself.
  if (!opened) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  // The parent's build has already filled this store, so the fixture's fields are set by hand
  // here; calling build would try to insert the same rows again.
  Fixture fixture;
  fixture.root = argument;
  fixture.store.emplace(std::move(*opened));
  auto loaded = load_original_content(*fixture.store, original_id);
  if (!loaded) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  fixture.original = *loaded;
  // Must match what build recorded. The same body gives the same hash, so artifact() leads to the
  // folder the parent's link already points at.
  fixture.center = persistence::CenterSnapshot{
      "center-1", persistence::ContentKind::skill, "helper",
      content_contracts::content_hash(bundle("library\n")), std::nullopt};
  fixture.on_check = [](int check) {
    if (check == 2) {
      // The parent sends its signal to the process id reported here. The wait holds the restore at
      // this exact point, with the copy staged and the commit not yet reached.
      corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
      corvane::test_support::wait_for_release();
    }
  };
  (void)store_restore_agent_original(*fixture.store, fixture.context(), fixture.restore_request());
  ::_exit(0);
}();

// Each test gets its own store and agent folder. The base SetUp has to run first, because it
// prepares the root that build writes under.
class OriginalRestoreTest : public persistence::test_support::TempRootTest {
 protected:
  void SetUp() override {
    persistence::test_support::TempRootTest::SetUp();
    fixture_.build(root_);
  }
  Fixture fixture_;
};

TEST_F(OriginalRestoreTest, RestorePutsTheOriginalBackAsAPlainFolderAndStopsTheApplication) {
  auto context = fixture_.context();
  // The same context serves the replay further down, so both calls see the same callbacks and the
  // same store.
  auto outcome = store_restore_agent_original(*fixture_.store, context, fixture_.restore_request());
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(std::get<RestoreDone>(*outcome).request_id, request_id);
  EXPECT_FALSE(std::filesystem::is_symlink(fixture_.entry()));
  EXPECT_EQ(read_file(fixture_.entry() / "SKILL.md"),
            "---\nname: helper\ndescription: d\n---\nthe agent's own\n");
  EXPECT_FALSE(working_names_left(fixture_.entry().parent_path()));
  EXPECT_EQ(fixture_.count("agent_applications"), 0);
  EXPECT_EQ(fixture_.count("managed_entries"), 0);
  EXPECT_EQ(fixture_.count("agent_original_contents"), 0);
  // The intent row is kept and switched off, while the application and managed entry rows are
  // deleted.
  EXPECT_EQ(fixture_.count("agent_skill_intents WHERE enabled = 0"), 1);
  EXPECT_FALSE(*agent_original_exists(fixture_.original, *fixture_.store));
  EXPECT_EQ(fixture_.mutation_state(), "completed");
  // Only the agent's link to the artifact goes away. The published folder belongs to the center,
  // which is still in the library.
  EXPECT_TRUE(std::filesystem::is_directory(fixture_.artifact()));

  // A replay answers at once; another fingerprint or another request for the same original is
  // refused.
  auto replay = store_restore_agent_original(*fixture_.store, context, fixture_.restore_request());
  // The request was built anew and so carries the identity of the plain folder now in place, not
  // of the old link. The finished request is still recognized by its id and fingerprint.
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(std::get<RestoreDone>(*replay).request_id, request_id);
  // Same request id with a different fingerprint: the id is already taken by the completed
  // restore, so this is a conflict and not a replay.
  auto other_print = fixture_.restore_request();
  other_print.fingerprint = "other";
  EXPECT_EQ(store_restore_agent_original(*fixture_.store, context, other_print).error(),
            "application_request_conflict");
  // A new id has no earlier result to answer with, so the restore needs the saved original, which
  // the first restore has used up.
  auto again = fixture_.restore_request("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a61");
  EXPECT_EQ(store_restore_agent_original(*fixture_.store, context, again).error(),
            "original_content_unavailable");
}

TEST_F(OriginalRestoreTest, ARestoreWhoseEntryIsNoLongerTheManagedLinkIsStaleAndJournalsNothing) {
  auto context = fixture_.context();
  // Taken while the first link is in place, so the identity it expects is that link's.
  const auto request = fixture_.restore_request();
  std::filesystem::remove(fixture_.entry());
  // The new link has the same target, so the managed-link check alone would still accept it. Only
  // the identity in the request tells the two links apart.
  std::filesystem::create_directory_symlink(fixture_.artifact(), fixture_.entry());
  auto relinked = store_restore_agent_original(*fixture_.store, context, request);
  ASSERT_FALSE(relinked.has_value());
  EXPECT_EQ(relinked.error(), "agent_conflict_stale");
  std::filesystem::remove(fixture_.entry());
  // A plain folder under the same name is refused with the same code, and the same request can be
  // used again because the first refusal journaled nothing.
  std::filesystem::create_directory(fixture_.entry());
  auto folder = store_restore_agent_original(*fixture_.store, context, request);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "agent_conflict_stale");
  EXPECT_EQ(fixture_.mutation_state(), "none");
  EXPECT_EQ(fixture_.count("agent_original_contents"), 1);
}

TEST_F(OriginalRestoreTest, AnAgentFolderThatMayNotBeWrittenIsNamedBeforeAnythingIsJournaled) {
  auto context = fixture_.context();
  const auto folder = fixture_.entry().parent_path();
  // Where the folder cannot be locked the situation cannot be set up, so the test is skipped
  // instead of reporting a pass.
  if (!corvane::test_support::make_unwritable(folder, true))
    GTEST_SKIP() << "cannot lock " << folder;
  auto refused = store_restore_agent_original(*fixture_.store, context, fixture_.restore_request());
  // Unlocked before the outcome is looked at. A failed ASSERT returns from the test at once and
  // would otherwise leave a locked folder behind for the clean-up of the root.
  ASSERT_TRUE(corvane::test_support::make_unwritable(folder, false));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "agent_root_unwritable");
  // No row was written under this request id, which is why the retry below runs as a first attempt
  // and not as a replay.
  EXPECT_EQ(fixture_.mutation_state(), "none");
  EXPECT_TRUE(std::filesystem::is_symlink(fixture_.entry()));
  EXPECT_EQ(fixture_.count("agent_original_contents"), 1);
  // Once the folder may be written, the same request puts the original back.
  auto done = store_restore_agent_original(*fixture_.store, context, fixture_.restore_request());
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_FALSE(std::filesystem::is_symlink(fixture_.entry()));
}

TEST_F(OriginalRestoreTest, ALeftoverStagingFolderNeedsRecoveryFirst) {
  // This is the very name the restore would give its own staging folder for this request id, so it
  // looks like the remains of an earlier attempt.
  std::filesystem::create_directory(fixture_.entry().parent_path() /
                                    (std::string(".corvane-restore-") + request_id));
  auto outcome =
      store_restore_agent_original(*fixture_.store, fixture_.context(), fixture_.restore_request());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "application_recovery_required");
  // The refusal comes before the journal is written, so the leftover folder gains no mutation row
  // that would claim it.
  EXPECT_EQ(fixture_.mutation_state(), "none");
}

TEST_F(OriginalRestoreTest, ACommitThatFindsTheRowGoneRollsBackToTheManagedLink) {
  auto context = fixture_.context();
  // The row disappears while the copy is being written.
  fixture_.on_check = [this](int check) {
    // The first check has already passed with the row in place, so the loss is met only by the
    // commit. Since sql passes two values on each call, the statement names ?2 as well as ?1. The
    // ASSERT leaves only this lambda, and the restore then carries on.
    if (check == 2) {
      ASSERT_TRUE(
          fixture_.sql("DELETE FROM agent_original_contents WHERE id = ?1 OR ?2 = ''", original_id)
              .has_value());
    }
  };
  auto outcome = store_restore_agent_original(*fixture_.store, context, fixture_.restore_request());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "agent_conflict_stale");
  // The deleted row was the test's own committed change and stays gone. What the rollback has to
  // bring back is the agent's side: the link, no working folders, and the application row.
  EXPECT_TRUE(std::filesystem::is_symlink(fixture_.entry()));
  EXPECT_FALSE(working_names_left(fixture_.entry().parent_path()));
  EXPECT_EQ(fixture_.mutation_state(), "rolled_back");
  EXPECT_EQ(fixture_.count("agent_applications"), 1);
}

TEST_F(OriginalRestoreTest, ExportWritesANewFolderAndLeavesTheAgentAsItWas) {
  // The parent must exist before the export, which creates only the last folder of the path.
  std::filesystem::create_directory(root_ / "chosen");
  OriginalExportRequest request{fixture_.center.id, original_id, root_ / "chosen/helper-copy",
                                request_id, "confirmed"};
  auto context = fixture_.context();
  auto outcome = store_export_agent_original(*fixture_.store, context, request);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(read_file(root_ / "chosen/helper-copy/SKILL.md"),
            "---\nname: helper\ndescription: d\n---\nthe agent's own\n");
  EXPECT_FALSE(working_names_left(root_ / "chosen"));
  EXPECT_TRUE(std::filesystem::is_symlink(fixture_.entry()));
  EXPECT_EQ(fixture_.count("agent_applications"), 1);
  // An export hands the original over, so its row leaves the store just as after a restore,
  // although the agent keeps its link and application.
  EXPECT_EQ(fixture_.count("agent_original_contents"), 0);
  EXPECT_EQ(fixture_.mutation_state(), "completed");
  // The destination now exists, which would refuse a new request. The same id and fingerprint get
  // the earlier result instead.
  auto replay = store_export_agent_original(*fixture_.store, context, request);
  ASSERT_TRUE(replay.has_value());
}

TEST_F(OriginalRestoreTest, ExportRefusesTheStoreRelativeDotsAndExistingPaths) {
  std::filesystem::create_directory(root_ / "chosen");
  std::filesystem::create_directory(root_ / "chosen/taken");
  struct Case {
    std::filesystem::path destination;
    const char* code;
  };
  // The second path reads as if it were under "chosen" but resolves to store/inside, so it must be
  // judged after the dots are resolved. A missing parent counts as invalid, while only a
  // destination that is already there gets the "exists" code.
  const Case cases[] = {
      {root_ / "store/inside", "original_export_destination_invalid"},
      {root_ / "chosen/../store/inside", "original_export_destination_invalid"},
      {"relative/copy", "original_export_destination_invalid"},
      {root_ / "missing-parent/copy", "original_export_destination_invalid"},
      {root_ / "chosen/taken", "original_export_destination_exists"},
  };
  // All the cases share one request id. That works only because a refusal journals nothing; a row
  // left by one case would change the answer to the next.
  for (const auto& c : cases) {
    OriginalExportRequest request{fixture_.center.id, original_id, c.destination, request_id,
                                  "confirmed"};
    auto outcome = store_export_agent_original(*fixture_.store, fixture_.context(), request);
    ASSERT_FALSE(outcome.has_value()) << c.destination;
    EXPECT_EQ(outcome.error(), c.code) << c.destination;
  }
  // Through a link to the store, the resolved parent is the store itself.
  std::filesystem::create_directory_symlink(root_ / "store", root_ / "store-link");
  // The text of this path does not mention the store folder, so comparing the path as written
  // would let it through.
  OriginalExportRequest linked{fixture_.center.id, original_id, root_ / "store-link/copy",
                               request_id, "confirmed"};
  EXPECT_EQ(store_export_agent_original(*fixture_.store, fixture_.context(), linked).error(),
            "original_export_destination_invalid");
  // Checked once at the end, this covers all six refusals: the five cases and the link.
  EXPECT_EQ(fixture_.mutation_state(), "none");
  EXPECT_EQ(fixture_.count("agent_original_contents"), 1);
}

// Once committed, the folder put back or exported is the user's: an edit made in it before the
// clean-up was finished (by hand, or by the agent) is theirs to keep and does not hold the change
// for good. A folder that is no longer the one the restore made still stops the clean-up.
TEST_F(OriginalRestoreTest, RecoveryFinishesACommittedExportWhoseFolderWasEditedSince) {
  std::filesystem::create_directory(root_ / "chosen");
  OriginalExportRequest request{fixture_.center.id, original_id, root_ / "chosen/helper-copy",
                                request_id, "confirmed"};
  ASSERT_TRUE(store_export_agent_original(*fixture_.store, fixture_.context(), request));
  // As if the process had ended between the clean-up and its state change.
  ASSERT_TRUE(fixture_.sql("UPDATE mutations SET state = 'committed' WHERE id = ?1 AND state = ?2",
                           request_id, "completed"));
  // Recovery works from the journaled payload, so the test reads back what the export itself wrote
  // and does not build one by hand.
  auto payload = persistence::with_connection<persistence::TextFamily>(
      fixture_.store->database(), [&](persistence::Connection& c) {
        return persistence::text_result(c.query_row("SELECT payload FROM mutations WHERE id = ?1",
                                                    persistence::read_first_column<std::string>,
                                                    std::string(request_id)));
      });
  ASSERT_TRUE(payload.has_value());
  // One line added to an exported file and one new file: the folder's content no longer matches
  // what was exported, but it is still the same folder.
  std::ofstream(root_ / "chosen/helper-copy/SKILL.md", std::ios::app) << "my own line\n";
  std::ofstream(root_ / "chosen/helper-copy/notes.md") << "mine\n";

  auto recovered = recover_original_restore(*fixture_.store, request_id, "committed", *payload);
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_EQ(fixture_.mutation_state(), "completed");
  EXPECT_EQ(read_file(root_ / "chosen/helper-copy/SKILL.md"),
            "---\nname: helper\ndescription: d\n---\nthe agent's own\nmy own line\n");
  EXPECT_EQ(read_file(root_ / "chosen/helper-copy/notes.md"), "mine\n");

  // The recovery above moved the change to "completed", so it is set back for a second run. The
  // condition on ?2 makes the update apply only to a row in that state.
  ASSERT_TRUE(fixture_.sql("UPDATE mutations SET state = 'committed' WHERE id = ?1 AND state = ?2",
                           request_id, "completed"));
  // The exported folder lives on under another name and an empty one takes its place, so the path
  // matches but the folder itself does not.
  std::filesystem::rename(root_ / "chosen/helper-copy", root_ / "chosen/moved");
  std::filesystem::create_directory(root_ / "chosen/helper-copy");
  auto replaced = recover_original_restore(*fixture_.store, request_id, "committed", *payload);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error(), "application_recovery_required");
  // The state is left at "committed", so the change still counts as unfinished and recovery can be
  // run for it again.
  EXPECT_EQ(fixture_.mutation_state(), "committed");
}

TEST_F(OriginalRestoreTest, AnInterruptedRestoreIsRolledBackByRecovery) {
  {
    // The inner block ends the child's lifetime before the store and folders are examined.
    corvane::test_support::HelperChild child(crash_variable, root_.string());
    ASSERT_TRUE(child.started());
    const std::string ready = child.wait_ready();
    ASSERT_FALSE(ready.empty());
    // An empty answer and "failed" are ruled out first, because std::stol below needs the text of
    // a process id.
    ASSERT_NE(ready, "failed");
    // SIGKILL cannot be caught, so no destructor or rollback runs in the child and its folders and
    // rows stay exactly as they were at the second check.
    ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(ready)), SIGKILL), 0);
    // Waiting for the exit makes sure the child is gone before recovery works on the same store.
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(10)), 128);
  }
  // These two checks prove that the kill landed in the intended window: the restore was journaled
  // and its staging folder made, but nothing was committed. Without them a rollback with nothing
  // to undo could pass.
  ASSERT_EQ(fixture_.mutation_state(), "prepared");
  ASSERT_TRUE(working_names_left(fixture_.entry().parent_path()));
  auto payload = persistence::with_connection<persistence::TextFamily>(
      fixture_.store->database(), [&](persistence::Connection& c) {
        return persistence::text_result(c.query_row("SELECT payload FROM mutations WHERE id = ?1",
                                                    persistence::read_first_column<std::string>,
                                                    std::string(request_id)));
      });
  ASSERT_TRUE(payload.has_value());
  auto recovered = recover_original_restore(*fixture_.store, request_id, "prepared", *payload);
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_EQ(fixture_.mutation_state(), "rolled_back");
  EXPECT_TRUE(std::filesystem::is_symlink(fixture_.entry()));
  EXPECT_FALSE(working_names_left(fixture_.entry().parent_path()));
  EXPECT_EQ(fixture_.count("agent_original_contents"), 1);
  // The saved original must survive along with its row, or the user could not ask for the restore
  // again.
  EXPECT_TRUE(*agent_original_exists(fixture_.original, *fixture_.store));
}

TEST_F(OriginalRestoreTest, AStagingFolderMadeBeforeItsIdentityWasJournaledIsRemovedOnlyWhenEmpty) {
  // Filled in by hand with the request, the original and the staging path, but with no identity
  // for the staging folder, as after a stop between making the folder and recording it.
  persistence::Restore restore;
  restore.request = fixture_.restore_request();
  restore.original = fixture_.original;
  restore.staging_root =
      fixture_.entry().parent_path() / (std::string(".corvane-restore-") + request_id);
  std::filesystem::create_directory(restore.staging_root);
  // Without a recorded identity only the name points to this folder. Being empty, it can be
  // removed without losing anything.
  ASSERT_TRUE(remove_restore_staging(restore).has_value());
  EXPECT_FALSE(std::filesystem::exists(restore.staging_root));

  std::filesystem::create_directory(restore.staging_root);
  // A single file is enough to change the answer, since nothing recorded shows that the restore
  // wrote it. The folder is then kept with its content and the caller is told that recovery is
  // needed.
  std::ofstream(restore.staging_root / "someone's") << "x";
  auto kept = remove_restore_staging(restore);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error(), "application_recovery_required");
  EXPECT_TRUE(std::filesystem::exists(restore.staging_root / "someone's"));
}

}  // namespace original_restore_test
}  // namespace corvane::lifecycle::originals
