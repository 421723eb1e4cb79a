// Previewing and resolving an agent conflict end to end on a real store and agent folder.
#include "corvane/lifecycle/conflicts/agent_conflict_resolution.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "conflict_fixture.hpp"
#include "corvane/lifecycle/conflicts/agent_conflict_recovery.hpp"
#include "corvane/lifecycle/originals/agent_original_storage.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/testing/temp_root.hpp"

namespace corvane::lifecycle::conflicts {
namespace agent_conflict_resolution_test {

namespace fs = std::filesystem;
using test_support::k_center_id;
using test_support::k_item_id;
using test_support::k_own_body;
using test_support::k_request_id;
using test_support::read_file;
using test_support::working_names_left;
using test_support::write_file;

// The fixture is a member and not a local of each test, so that tests which loop over several
// cases can drop it and build it anew. Whatever opens the store again must first let go of the one
// held here.
class AgentConflictResolutionTest : public persistence::test_support::TempRootTest {
 protected:
  // The base set-up runs first, because build puts the store and the agent's home under the root
  // that the base class provides.
  void SetUp() override {
    persistence::test_support::TempRootTest::SetUp();
    fixture_.build(root_);
  }

  // Uses EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
  // When the preview fails, the test is marked as failed and goes on with an empty resolution.
  AgentConflictResolution resolution(const std::string& id = k_request_id) {
    auto made = fixture_.resolution(id);
    EXPECT_TRUE(made.has_value()) << made.error();
    return made.value_or(AgentConflictResolution{});
  }

  // Runs with a context that has no after_step hook, so nothing interferes between the steps.
  // Tests that change the disk midway call store_resolve_agent_conflict with a context of their
  // own.
  base::MessageResult<AgentConflictOutcome> resolve(const AgentConflictResolution& request) {
    return store_resolve_agent_conflict(*fixture_.store, fixture_.context(), request);
  }

  test_support::ConflictFixture fixture_;
};

// Passes through three states of the same conflict: a listed candidate that is present, the same
// candidate named after it has gone, and no candidate named at all.
TEST_F(AgentConflictResolutionTest, PreviewGathersTheFactsFindsTheCandidateAndIssuesAToken) {
  auto preview = preview_agent_conflict(*fixture_.store, k_center_id, fixture_.plan(), {});
  ASSERT_TRUE(preview.has_value()) << preview.error();
  EXPECT_EQ(preview->facts.candidate_item_id, k_item_id);
  EXPECT_EQ(preview->facts.candidate_revision, "rev-1");
  EXPECT_EQ(preview->facts.center_hash, fixture_.artifact_hash);
  // The expected identity is read from disk here, so the fact must describe the folder that stands
  // at the entry now.
  EXPECT_EQ(preview->facts.entry_identity,
            *persistence::entry_identity_text_of_path(fixture_.entry()));
  EXPECT_TRUE(preview->content_differs);
  EXPECT_EQ(preview->token.size(), 64u);
  // Working the token out again from the returned facts shows that it depends on them alone: equal
  // facts give an equal token.
  EXPECT_EQ(preview->token, *agent_conflict_preview_token(preview->facts));

  // The token covers every fact: a changed one gives another token.
  AgentConflictFacts other = preview->facts;
  other.candidate_revision.reset();
  other.candidate_item_id.reset();
  EXPECT_NE(*agent_conflict_preview_token(other), preview->token);

  // A named candidate that no longer stands for the folder is stale.
  fixture_.exec("UPDATE items SET present = 0 WHERE id = ?1", std::string(k_item_id));
  // Naming the candidate makes its absence an error. The next preview sees the same rows but names
  // none, and so succeeds with an empty candidate.
  auto gone =
      preview_agent_conflict(*fixture_.store, k_center_id, fixture_.plan(), std::string(k_item_id));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "agent_conflict_stale");
  auto none = preview_agent_conflict(*fixture_.store, k_center_id, fixture_.plan(), {});
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->facts.candidate_item_id.has_value());
  EXPECT_EQ(preview_agent_conflict(*fixture_.store, "missing", fixture_.plan(), {}).error(),
            "skill_not_found");
}

// Follows one resolution through its three results, the link on disk, the rows in the store and
// the saved original, and then sends the same request again.
TEST_F(AgentConflictResolutionTest, ResolvingLinksTheCenterAndKeepsTheFolderAsASavedOriginal) {
  const AgentConflictResolution request = resolution();
  auto outcome = resolve(request);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(std::get<AgentConflictCompleted>(*outcome).request_id, k_request_id);

  // is_symlink looks at the entry itself without following it, so the old folder could not pass
  // here. The next check then settles where the link points.
  EXPECT_TRUE(fs::is_symlink(fixture_.entry()));
  EXPECT_TRUE(*persistence::entry_links_to(fixture_.entry(), fixture_.artifact()));
  EXPECT_FALSE(working_names_left(fixture_.skills()));
  EXPECT_EQ(fixture_.state(), "completed");
  EXPECT_EQ(fixture_.count("SELECT COUNT(*) FROM agent_applications WHERE agent_id = 'claude'"), 1);
  EXPECT_EQ(fixture_.count("SELECT COUNT(*) FROM agent_skill_intents WHERE enabled = 1"), 1);
  // The fixture inserts this item with present 1. The folder it listed is no longer at that path,
  // so the resolution has to clear the flag.
  EXPECT_EQ(fixture_.count("SELECT present FROM items WHERE id = 'item-2'"), 0);
  // The identity is read after the resolution, so the row has to hold that of the new link. The
  // old folder's identity, which the request carries, would give a count of 0.
  EXPECT_EQ(fixture_.count("SELECT COUNT(*) FROM managed_entries WHERE entry_identity_json = '" +
                           *persistence::entry_identity_text_of_path(fixture_.entry()) + "'"),
            1);
  // The journal keeps the fingerprint exactly as the request carried it.
  auto mutation = read_agent_conflict_mutation(fixture_.payload());
  ASSERT_TRUE(mutation.has_value()) << mutation.error();
  EXPECT_EQ(mutation->fingerprint, request.fingerprint);

  // The agent's own folder lives on as the saved original, byte for byte.
  auto original = originals::load_original_content(*fixture_.store, k_request_id);
  // The saved original is found under the request's id, so one id leads to both the journal row
  // and the content.
  ASSERT_TRUE(original.has_value()) << original.error();
  auto saved = originals::load_agent_original(*original, *fixture_.store);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // Hashing the loaded content again must give the hash noted at preview time, which ties the
  // saved copy to what the user was shown.
  EXPECT_EQ(content_contracts::content_hash(*saved), request.entry_hash);
  const fs::path copy = fixture_.original_folder() / "sha256" / request.entry_hash;
  EXPECT_EQ(read_file(copy / "SKILL.md"), k_own_body);
  EXPECT_EQ(read_file(copy / "notes/todo.txt"), "keep me\n");

  // A replay answers at once and writes nothing; another fingerprint is refused.
  const auto before = fixture_.payload();
  // Same id and same fingerprint count as the same request. The payload is compared as text and
  // the rows are counted, so a second journal row or a rewritten one would show.
  auto replay = resolve(request);
  ASSERT_TRUE(replay.has_value()) << replay.error();
  EXPECT_EQ(std::get<AgentConflictCompleted>(*replay).request_id, k_request_id);
  EXPECT_EQ(fixture_.payload(), before);
  EXPECT_EQ(fixture_.count("SELECT COUNT(*) FROM mutations"), 1);
  AgentConflictResolution other = request;
  // The id and all the facts stay the same and just the fingerprint changes, so the refusal can
  // come from nothing else.
  other.fingerprint = std::string(64, '0');
  EXPECT_EQ(resolve(other).error(), "application_request_conflict");
  EXPECT_EQ(*load_agent_conflict_mutation(*fixture_.store, k_request_id, request.fingerprint),
            std::optional<std::string>(k_request_id));
}

// Each case builds a request from a fresh preview, changes one thing and then resolves. The
// request therefore describes a state that has passed, and the refusal must come before a journal
// row, a working name or a saved original exists.
TEST_F(AgentConflictResolutionTest, AStaleFactRefusesBeforeAnythingIsJournaled) {
  struct Case {
    const char* what;
    // Called after the request is built. Run any earlier, the change would be part of the preview
    // and nothing would be stale.
    std::function<void(test_support::ConflictFixture&)> change;
    const char* code;
  };
  const Case cases[] = {
      {"a file of the folder edited",
       [](auto& f) { write_file(f.entry() / "notes/todo.txt", "edited\n"); },
       "agent_conflict_stale"},
      {"the folder replaced by an equal copy",
       [](auto& f) {
         // The content, and so its hash, stays equal; what differs is the identity of the
         // directory. The first folder is removed only after the copy exists, so the two live side
         // by side for a while and the copy cannot be given the identity of the first.
         fs::rename(f.entry(), f.skills() / "moved");
         fs::copy(f.skills() / "moved", f.entry(), fs::copy_options::recursive);
         fs::remove_all(f.skills() / "moved");
       },
       "agent_conflict_stale"},
      {"the folder replaced by a file",
       [](auto& f) {
         // The path still exists afterwards, so a check for mere existence would not notice this
         // change.
         fs::remove_all(f.entry());
         write_file(f.entry(), "x");
       },
       "agent_conflict_stale"},
      {"the center applied meanwhile",
       [](auto& f) { f.exec("INSERT INTO agent_applications VALUES ('center-1', 'claude', 'h')"); },
       "agent_conflict_stale"},
      {"the candidate's source refreshed",
       [](auto& f) { f.exec("UPDATE sources SET revision = 'rev-2'"); }, "agent_conflict_stale"},
      {"the center's stored content modified",
       [](auto& f) { write_file(f.artifact() / "SKILL.md", "tampered\n"); },
       "center_content_modified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The store is closed before its files are deleted, then the root is made again and an empty
    // fixture is built on it. Without this a case would meet the rows and folders left by the one
    // before.
    fixture_.store.reset();
    fs::remove_all(root_);
    fs::create_directories(root_);
    fixture_ = {};
    fixture_.build(root_);
    // Must stay above the change, as the request has to carry the facts from before it.
    const AgentConflictResolution request = resolution();
    c.change(fixture_);
    auto outcome = resolve(request);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.code);
    // The fixture gives "none" when no row has the request's id, so this shows that the refusal
    // came before journaling and was not a rollback, which would leave a row.
    EXPECT_EQ(fixture_.state(), "none");
    EXPECT_FALSE(working_names_left(fixture_.skills()));
    EXPECT_FALSE(fs::exists(fixture_.original_folder()));
  }
}

// Starts from one valid request and spoils a single field in each copy, so each error can be
// traced to that field. The valid one is kept for the last part, where the store and not the
// request stands in the way.
TEST_F(AgentConflictResolutionTest, RefusesBadRequestsOtherKindsAndInactiveAgents) {
  AgentConflictResolution request = resolution();
  AgentConflictResolution bad_id = request;
  bad_id.request_id = "not-a-uuid";
  EXPECT_EQ(resolve(bad_id).error(), "invalid_application_request");
  AgentConflictResolution no_print = request;
  no_print.fingerprint.clear();
  EXPECT_EQ(resolve(no_print).error(), "invalid_application_request");

  // The row uses a well-formed id but belongs to another kind of mutation. Its completed state
  // must not be taken for a replay of this request.
  fixture_.exec(
      "INSERT INTO mutations VALUES ('0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a61', "
      "'set_skill_applications', 'completed', '{}')");
  // Made through the fixture and not by swapping the id in a copy, because the fingerprint is
  // computed over the id as well.
  AgentConflictResolution taken = resolution("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a61");
  EXPECT_EQ(resolve(taken).error(), "application_request_conflict");

  // Another agent that uses the center, whose extension is inactive, blocks the change.
  fixture_.exec("INSERT INTO agent_applications VALUES ('center-1', 'codex', 'h')");
  fixture_.store->with_active_agents({"claude"});
  auto blocked = resolve(request);
  // Being blocked is a successful result with its own type, not an error, so that the agents in
  // the way can be listed.
  ASSERT_TRUE(blocked.has_value()) << blocked.error();
  EXPECT_EQ(std::get<AgentConflictBlocked>(*blocked).agent_ids, std::vector<std::string>{"codex"});
  EXPECT_EQ(fixture_.state(), "none");
  // Both checks are needed: is_directory follows links, so it would also be true for an entry
  // already linked to the center's folder.
  EXPECT_TRUE(fs::is_directory(fixture_.entry()) && !fs::is_symlink(fixture_.entry()));
}

// The change on disk comes between publishing and the commit, when the folder has been moved but
// the store can still refuse. All that was done by then has to be undone.
TEST_F(AgentConflictResolutionTest, AFailureBeforeTheCommitPutsTheFolderBack) {
  const AgentConflictResolution request = resolution();
  // Taken before the resolution, to tell the folder itself from a copy: a rollback that wrote
  // equal files into a new directory would fail the comparison below.
  const auto identity = *persistence::entry_identity_text_of_path(fixture_.entry());
  auto context = fixture_.context();
  // The center's stored content changes while the folder is already aside.
  context.after_step = [this](AgentConflictStep step) {
    // The hook is called after each step, so it has to pick its moment; acting earlier would end
    // in a different refusal.
    if (step == AgentConflictStep::published) {
      write_file(fixture_.artifact() / "SKILL.md", "tampered\n");
    }
  };
  auto outcome = store_resolve_agent_conflict(*fixture_.store, context, request);
  ASSERT_FALSE(outcome.has_value());
  // The same edit made before the resolution starts gives center_content_modified, as the table of
  // stale facts shows. Found this late, it is reported as a stale conflict.
  EXPECT_EQ(outcome.error(), "agent_conflict_stale");
  EXPECT_EQ(fixture_.state(), "rolled_back");
  EXPECT_EQ(*persistence::entry_identity_text_of_path(fixture_.entry()), identity);
  EXPECT_EQ(read_file(fixture_.entry() / "SKILL.md"), k_own_body);
  EXPECT_FALSE(working_names_left(fixture_.skills()));
  EXPECT_FALSE(fs::exists(fixture_.original_folder()));
  EXPECT_EQ(fixture_.count("SELECT COUNT(*) FROM agent_applications"), 0);
  EXPECT_EQ(fixture_.count("SELECT COUNT(*) FROM agent_original_contents"), 0);
  // A rolled back id is used up: the same request is refused, though the folder is back as it was.
  // A new try needs a new id.
  EXPECT_EQ(resolve(request).error(), "application_request_rolled_back");
}

// After the commit there is no way back. The link and the rows stay, the error says that just the
// clean-up is open, and the row stays committed until recovery can finish it.
TEST_F(AgentConflictResolutionTest, ACleanupFailureAfterTheCommitIsLeftForRecovery) {
  const AgentConflictResolution request = resolution();
  // Has to match the name the resolution gives the folder it moves aside, the request id between
  // ".corvane-" and "-0-disabled". If the two differed, the rename in the hook would throw.
  const fs::path backup =
      fixture_.skills() / (std::string(".corvane-") + k_request_id + "-0-disabled");
  auto context = fixture_.context();
  // Something else takes the backup's name, so the old folder cannot be told apart.
  context.after_step = [&](AgentConflictStep step) {
    if (step == AgentConflictStep::committed) {
      // The real folder is moved out of the skills folder but stays under the same root, so that
      // it can later be renamed back as the same directory. An empty one takes its name.
      fs::rename(backup, fixture_.root / "parked");
      fs::create_directory(backup);
    }
  };
  auto outcome = store_resolve_agent_conflict(*fixture_.store, context, request);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "application_committed_cleanup_pending");
  EXPECT_EQ(fixture_.state(), "committed");
  EXPECT_TRUE(fs::is_symlink(fixture_.entry()));
  EXPECT_EQ(fixture_.count("SELECT COUNT(*) FROM agent_applications"), 1);

  // Recovery refuses what it cannot attribute, then finishes once the folder is back.
  EXPECT_EQ(
      recover_resolve_agent_conflict(*fixture_.store, k_request_id, "committed", fixture_.payload())
          .error(),
      "application_recovery_required");
  EXPECT_TRUE(*resolve_agent_conflict_cleanup_pending(fixture_.payload()));
  // remove deletes a directory only when it is empty, so this would throw if the failed recovery
  // had put something into it.
  fs::remove(backup);
  // A rename keeps the directory's identity, which is what lets recovery recognise the old folder;
  // a copy would be as foreign as the empty one.
  fs::rename(fixture_.root / "parked", backup);
  auto recovered = recover_resolve_agent_conflict(*fixture_.store, k_request_id, "committed",
                                                  fixture_.payload());
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_EQ(fixture_.state(), "completed");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(*resolve_agent_conflict_cleanup_pending(fixture_.payload()));
}

// Once committed, the link is the agent's entry like any other: one the user took away, or
// replaced by a folder of their own, before the clean-up ran is left as they left it, and the
// clean-up still finishes, instead of holding the agent and the skill until recovery can never
// succeed. The agent's old folder is kept as the saved original all the same.
TEST_F(AgentConflictResolutionTest, ALinkTakenAwayOrReplacedAfterTheCommitStillLetsTheCleanUpEnd) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced by a folder" : "taken away");
    // Replacing the fixture destroys the store it holds, which has to happen before the files
    // below it are removed.
    fixture_ = test_support::ConflictFixture{};
    fs::remove_all(root_);
    fs::create_directories(root_);
    fixture_.build(root_);
    const AgentConflictResolution request = resolution();
    auto context = fixture_.context();
    context.after_step = [&](AgentConflictStep step) {
      if (step != AgentConflictStep::committed) return;
      // Deletes the link alone. The center's artifact behind it stays.
      fs::remove(fixture_.entry());
      if (!replaced) return;
      fs::create_directory(fixture_.entry());
      write_file(fixture_.entry() / "SKILL.md", "the user's own again\n");
    };
    auto outcome = store_resolve_agent_conflict(*fixture_.store, context, request);
    // Unlike a foreign object under the backup's name, a changed entry does not hold up the
    // clean-up, so the result is a plain success.
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(fixture_.state(), "completed");
    EXPECT_FALSE(working_names_left(fixture_.skills()));
    EXPECT_EQ(fixture_.count("SELECT COUNT(*) FROM agent_original_contents"), 1);
    // Covers both rounds: an entry taken away must not be linked again, and a folder put in its
    // place must not be removed.
    EXPECT_EQ(fs::exists(fixture_.entry()), replaced);
    if (replaced) {
      EXPECT_EQ(read_file(fixture_.entry() / "SKILL.md"), "the user's own again\n");
    }

    // Recovery of the row, had the process ended before the clean-up, ends the same way.
    fixture_.exec("UPDATE mutations SET state = 'committed' WHERE id = ?1", k_request_id);
    auto recovered = recover_resolve_agent_conflict(*fixture_.store, k_request_id, "committed",
                                                    fixture_.payload());
    ASSERT_TRUE(recovered.has_value()) << recovered.error();
    EXPECT_EQ(fixture_.state(), "completed");
    EXPECT_EQ(fs::exists(fixture_.entry()), replaced);
  }
}

// The older row has another id and another fingerprint and shares just the center and the entry.
// The refusal therefore rests on what the pending row touches, not on a repeated request.
TEST_F(AgentConflictResolutionTest, AnUnfinishedResolutionOfTheSameEntryBlocksANewOne) {
  const AgentConflictResolution request = resolution();
  auto context = fixture_.context();
  persistence::AgentConflictMutation left;
  left.center = request.center;
  left.entry = request.entry;
  left.fingerprint = "f";
  fixture_.exec(
      "INSERT INTO mutations VALUES ('0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a61', "
      "'resolve_agent_conflict', 'prepared', ?1)",
      *serialize_agent_conflict_mutation(left));
  auto outcome = resolve(request);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "application_recovery_required");
  // Asks for the new request's id: it was refused before it got a row of its own, and the older
  // row is left to recovery.
  EXPECT_EQ(fixture_.state(), "none");
}

}  // namespace agent_conflict_resolution_test
}  // namespace corvane::lifecycle::conflicts
