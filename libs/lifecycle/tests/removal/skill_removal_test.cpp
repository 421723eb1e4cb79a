// Removing library skills end to end on a real store, real agent folders and a real versions.git.
#include "corvane/lifecycle/removal/skill_removal.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "corvane/json/record.hpp"
#include "corvane/lifecycle/originals/agent_original_storage.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/records/subagent_installation.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "corvane/platform/testing/bind_mount.hpp"
#include "corvane/platform/testing/helper_child.hpp"
#include "corvane/platform/testing/unwritable_folder.hpp"
#include "removal_fixture.hpp"

namespace corvane::lifecycle::removal_test {
namespace skill_removal_test {

// The value has the form root|step. The interrupted-removal test passes it to a second process,
// where the initializer of helper_ran reads it; in a normal run it is unset.
constexpr const char* crash_variable = "CORVANE_SKILL_REMOVAL_TEST_CRASH";

class SkillRemovalTest : public persistence::test_support::TempRootTest {
 protected:
  // The base class runs first because the store is opened under root_, which belongs to it.
  void SetUp() override {
    persistence::test_support::TempRootTest::SetUp();
    s_.open(root_);
  }

  // A skill named "helper" (center "c1") with its own content.
  std::string helper(const std::string& body = "helper") {
    // The content is published first because the center row refers to it by hash. The hash is
    // returned so that a test can find the artifact or give the same content to another skill.
    const std::string hash = s_.publish(skill_bundle("helper", body));
    s_.center("c1", "helper", hash);
    return hash;
  }

  // Takes a fresh preview on each call, so the request matches the store at that moment. A test
  // that needs an outdated preview, an observer or a changed context calls remove_skill_locked
  // itself. A failed preview is returned as the error of the removal.
  base::MessageResult<SkillRemovalOutcome> remove(
      const std::string& center_id, std::optional<persistence::UnmanagedDecision> decision = {}) {
    auto impact = query_managed_skill(*s_.store, center_id);
    if (!impact) return std::unexpected(impact.error());
    return remove_skill_locked(*s_.store, s_.context(), SkillRemovalRequest{*impact, decision});
  }

  // GoogleTest builds a new fixture object for each test, so rows and files do not carry over from
  // one test to the next.
  RemovalStore s_;
};

TEST_F(SkillRemovalTest, PreviewListsWhatTheRemovalTakes) {
  const std::string hash = helper();
  // codex is applied before claude, yet the preview is expected to list claude first: the order of
  // agents and entry paths does not follow the order of application.
  s_.apply("c1", "codex", "helper", hash);
  s_.apply("c1", "claude", "helper", hash);
  s_.origin("c1", "item-1");
  s_.exec("INSERT INTO content_versions VALUES ('v1', 'c1', ?1, 'r1', 'baseline', 1)", {hash});
  s_.exec("INSERT INTO subagents VALUES ('s1', 'Reviewer', 'reviewer', 'd', 'p', 4)");
  // The subagent refers to the skill by its name, helper, and not by the center id c1. The preview
  // has to match on that name to find the reference.
  s_.exec("INSERT INTO subagent_skills VALUES ('s1', 'skill', 'helper')");
  // This record places the subagent in codex, which is where the agent_ids of the subagent
  // reference come from. They are separate from direct_agent_ids, which list the agents that have
  // the skill itself.
  const content_contracts::SubagentInstallation installed{
      "s1",
      "codex",
      1,
      "/home/u",
      {{"/home/u/.codex/config.toml", content_contracts::NativeConfigContent::json_entry(
                                          {"agents", "helper"}, json::Value("on"))}}};
  s_.exec("INSERT INTO subagent_installations VALUES ('s1', 'codex', ?1)",
          {*persistence::encode_stored_record(installed)});

  auto impact = query_managed_skill(*s_.store, "c1");
  ASSERT_TRUE(impact.has_value()) << impact.error();
  EXPECT_EQ(impact->name, "helper");
  EXPECT_EQ(impact->artifact_hash, hash);
  EXPECT_EQ(impact->direct_agent_ids, (std::vector<std::string>{"claude", "codex"}));
  EXPECT_EQ(impact->managed_entry_paths,
            (std::vector<std::filesystem::path>{s_.entry("claude", "helper"),
                                                s_.entry("codex", "helper")}));
  EXPECT_EQ(impact->source_id, "src");
  EXPECT_EQ(impact->source_item_id, "item-1");
  EXPECT_EQ(impact->version_count, 1u);
  ASSERT_EQ(impact->subagents.size(), 1u);
  EXPECT_EQ(impact->subagents[0].agent_ids, (std::vector<std::string>{"codex"}));

  // A subagent that names the skill refuses the removal before anything is journaled.
  auto refused = remove("c1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "subagent_skill_referenced");
  // The row count shows that the refusal comes before the journal is written, so there is nothing
  // for recovery to undo.
  EXPECT_EQ(s_.count("mutations"), 0);
  EXPECT_EQ(query_managed_skill(*s_.store, "nope").error(), "skill_not_found");
}

TEST_F(SkillRemovalTest, ASkillWithoutEntriesTakesItsArtifactRowsAndPackedRef) {
  const std::string hash = helper();
  s_.exec("INSERT INTO content_versions VALUES ('v1', 'c1', ?1, 'r1', 'baseline', 1)", {hash});
  s_.version_ref("c1");
  // The second ref is a control: it shares the packed file with c1 and must still resolve after
  // the removal, so rewriting that file may drop one name only.
  s_.version_ref("other");
  // After packing, the ref lives only in packed-refs: deleting a loose file would miss it.
  s_.pack_refs();
  // These two checks prove the starting state. Without them the test could pass on a loose ref and
  // say nothing about packed ones.
  ASSERT_FALSE(std::filesystem::exists(s_.store->versions_repository() / "refs/skills/c1"));
  ASSERT_TRUE(s_.ref_exists("c1"));

  auto outcome = remove("c1");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->center_id, "c1");
  EXPECT_TRUE(outcome->uncontrolled_entry_paths.empty());
  EXPECT_EQ(s_.mutation_state(outcome->operation_id), "completed");
  EXPECT_EQ(s_.count("centers"), 0);
  EXPECT_EQ(s_.count("content_versions"), 0);
  EXPECT_FALSE(std::filesystem::exists(s_.artifact(hash)));
  EXPECT_FALSE(std::filesystem::exists(s_.store->content_root() / ".file-modes" / hash));
  // The artifact is staged under the removals path of its operation before the commit. Its absence
  // here shows that the staged copy was deleted too, and not merely moved out of the content
  // folder.
  EXPECT_FALSE(std::filesystem::exists(s_.store->removals_path(outcome->operation_id)));
  EXPECT_FALSE(s_.ref_exists("c1"));
  EXPECT_TRUE(s_.ref_exists("other"));
}

// Without Git (a library that had Git once, on a computer where it is gone now), the removal is
// finished all the same: its loose ref file goes, and nothing is left for recovery to finish.
TEST_F(SkillRemovalTest, WithoutGitTheRemovalIsFinishedAndItsRefFileGoes) {
  const std::string hash = helper();
  s_.exec("INSERT INTO content_versions VALUES ('v1', 'c1', ?1, 'r1', 'baseline', 1)", {hash});
  s_.version_ref("c1");
  // This ref is not packed, so it exists as a plain file that can be deleted without running Git.
  ASSERT_TRUE(std::filesystem::exists(s_.store->versions_repository() / "refs/skills/c1"));
  auto impact = query_managed_skill(*s_.store, "c1");
  ASSERT_TRUE(impact.has_value()) << impact.error();
  SkillRemovalContext context = s_.context();
  // An empty git path stands for a computer without Git. The helper remove() builds its own
  // context, so the removal is called directly here.
  context.git.clear();
  auto outcome = remove_skill_locked(*s_.store, context, SkillRemovalRequest{*impact, {}});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(s_.mutation_state(outcome->operation_id), "completed");
  EXPECT_FALSE(std::filesystem::exists(s_.store->versions_repository() / "refs/skills/c1"));
  EXPECT_EQ(s_.count("centers"), 0);
  // A Git that is named but not there is no Git either.
  s_.version_ref("c2");
  // A path that leads to no program takes the same route as an empty one: the call succeeds and
  // the loose file is gone, instead of failing when Git cannot be started.
  EXPECT_TRUE(remove_version_ref_file(*s_.store, root_ / "no-such-git", "c2").has_value());
  EXPECT_FALSE(std::filesystem::exists(s_.store->versions_repository() / "refs/skills/c2"));
}

TEST_F(SkillRemovalTest, ControlledEntriesGoAndAFolderTheUserPutThereStaysUntouched) {
  const std::string hash = helper();
  const auto claude = s_.apply("c1", "claude", "helper", hash);
  const auto codex = s_.apply("c1", "codex", "helper", hash);
  // The user replaced the codex link with a folder of their own.
  std::filesystem::remove(codex);
  // The managed entry for codex is still recorded, but its path now holds a folder and not the
  // link. The removal must judge by what is on disk, leave the folder alone and report it in
  // uncontrolled_entry_paths.
  std::filesystem::create_directory(codex);
  std::ofstream(codex / "SKILL.md") << "mine";

  auto outcome = remove("c1");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->uncontrolled_entry_paths, (std::vector<std::filesystem::path>{codex}));
  // symlink_status looks at the link itself. A plain exists() follows it and would also return
  // false for a leftover link whose artifact has been deleted, so the mistake would go unseen.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(claude)));
  EXPECT_EQ(read_file(codex / "SKILL.md"), "mine");
  EXPECT_FALSE(working_names_left(claude.parent_path()));
  EXPECT_FALSE(working_names_left(codex.parent_path()));
  EXPECT_FALSE(std::filesystem::exists(s_.artifact(hash)));
  // Both records go, including the one for the codex folder that stays on disk: after the removal
  // the store no longer lays claim to that path.
  EXPECT_EQ(s_.count("managed_entries"), 0);
  EXPECT_EQ(s_.mutation_state(outcome->operation_id), "completed");
}

// The user mounted a folder of their own inside an applied skill, through the agent's link (so
// inside the library's copy). Removing the skill is refused before anything moves, naming the
// mount; once it is unmounted the removal goes through. The mounted folder is never emptied.
TEST_F(SkillRemovalTest, AFolderMountedInsideTheSkillIsNamedAndNeverEmptied) {
  const std::string hash = helper();
  const auto claude = s_.apply("c1", "claude", "helper", hash);
  const std::filesystem::path mine = root_ / "users-own-data";
  std::filesystem::create_directories(mine / "sub");
  std::ofstream(mine / "notes.md") << "the user's notes";
  std::ofstream(mine / "sub" / "big.bin") << "the user's data";
  // claude is a link to the artifact, so this creates the folder data inside the artifact, where
  // the mount then goes. Recursively deleting that artifact while mounted would reach the user's
  // files.
  std::filesystem::create_directory(claude / "data");
  {
    ::corvane::test_support::BindMount mount(mine, claude / "data");
    // Skipping returns from the whole test, since without the mount there is nothing here to
    // refuse.
    if (!mount.mounted()) GTEST_SKIP() << "mounting needs the right to mount";

    auto refused = remove("c1");
    ASSERT_FALSE(refused.has_value());
    // The error joins the general scan prefix with the reason for mounted content, so the refusal
    // comes from scanning the artifact and not from a failed move or delete.
    EXPECT_EQ(refused.error(),
              std::string(persistence::k_scan_failure_prefix) + persistence::k_content_mounted);
    EXPECT_TRUE(std::filesystem::is_symlink(claude));
    EXPECT_TRUE(std::filesystem::exists(s_.artifact(hash) / "SKILL.md"));
    EXPECT_EQ(s_.count("centers"), 1);
    // No remove_skill row may exist. A journaled row would block the second attempt below with
    // application_recovery_required.
    EXPECT_FALSE(s_.text("SELECT id FROM mutations WHERE kind = ?1", "remove_skill").has_value());
    EXPECT_EQ(read_file(mine / "notes.md"), "the user's notes");
    EXPECT_EQ(read_file(mine / "sub" / "big.bin"), "the user's data");
  }
  auto removed = remove("c1");
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(s_.mutation_state(removed->operation_id), "completed");
  // The files are read again after the successful removal, which deletes the artifact that held
  // the mount point.
  EXPECT_EQ(read_file(mine / "notes.md"), "the user's notes");
  EXPECT_EQ(read_file(mine / "sub" / "big.bin"), "the user's data");
}

TEST_F(SkillRemovalTest, AnAgentFolderThatMayNotBeWrittenIsNamedBeforeAnythingMoves) {
  const std::string hash = helper();
  const auto claude = s_.apply("c1", "claude", "helper", hash);
  const auto codex = s_.apply("c1", "codex", "helper", hash);
  // Only the folder of the second agent is made unwritable. Staging claude alone would work, so
  // the refusal has to come from a check of all entries before the first one moves.
  if (!corvane::test_support::make_unwritable(codex.parent_path(), true))
    GTEST_SKIP() << "cannot make a folder unwritable here";
  auto refused = remove("c1");
  // Write access is restored before the result is checked. A failed assertion ends the test at
  // once and would otherwise leave behind a folder whose contents cannot be deleted.
  ASSERT_TRUE(corvane::test_support::make_unwritable(codex.parent_path(), false));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "agent_root_unwritable");
  EXPECT_EQ(s_.count("mutations"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(claude));
  EXPECT_TRUE(std::filesystem::is_symlink(codex));
  EXPECT_TRUE(std::filesystem::exists(s_.artifact(hash) / "SKILL.md"));
  EXPECT_EQ(s_.count("centers"), 1);

  // The same removal now succeeds, which shows that the refusal left no state that blocks a later
  // try.
  auto removed = remove("c1");
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(codex)));
}

TEST_F(SkillRemovalTest, AnEqualCopyIsRemovedOnlyWhenItIsTheRecordedFolder) {
  const std::string hash = helper();
  // Puts a real copy of the artifact at the agent's path instead of a link and adds the
  // application row. Each caller then writes the managed entry itself, because that record is the
  // one thing in which the two copies differ.
  const auto copy_of = [&](const std::string& agent) {
    const auto path = s_.entry(agent, "helper");
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy(s_.artifact(hash), path, std::filesystem::copy_options::recursive);
    s_.exec("INSERT INTO agent_applications VALUES ('c1', ?1, ?2)", {agent, hash});
    return path;
  };
  const auto recorded = copy_of("claude");
  // The last argument is true here and false for codex below. The bytes on disk are equal in both
  // cases, so equal content alone cannot decide whether a folder is removed; only the one recorded
  // as this very folder goes.
  s_.record_entry("c1", "claude", "helper", hash, true);
  const auto unrecorded = copy_of("codex");
  s_.record_entry("c1", "codex", "helper", hash, false);

  auto outcome = remove("c1");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_FALSE(std::filesystem::exists(recorded));
  // Nothing proves the unrecorded copy is ours, and its bytes would go with the artifact.
  EXPECT_EQ(outcome->uncontrolled_entry_paths, (std::vector<std::filesystem::path>{unrecorded}));
  EXPECT_TRUE(std::filesystem::exists(unrecorded / "SKILL.md"));
}

TEST_F(SkillRemovalTest, ContentSharedWithAnotherSkillStays) {
  const std::string hash = helper();
  // A second center with the same hash makes the artifact shared. Removing c1 may take its own
  // codex entry, but the twin's link must still lead to content.
  s_.center("c2", "twin", hash);
  const auto twin_entry = s_.apply("c2", "claude", "twin", hash);
  s_.apply("c1", "codex", "helper", hash);

  auto outcome = remove("c1");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  // The journal payload stays readable after completion. It tells that the artifact was never
  // staged, which its presence on disk alone could not tell from being staged and then put back.
  auto payload =
      json::read_stored_record<RemovalMutation>(s_.mutation_payload(outcome->operation_id));
  ASSERT_TRUE(payload.has_value());
  EXPECT_FALSE(payload->artifact_staged);
  EXPECT_EQ(payload->artifact_backup, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(s_.artifact(hash) / "SKILL.md"));
  EXPECT_TRUE(std::filesystem::exists(twin_entry / "SKILL.md"));
  EXPECT_EQ(s_.count("centers"), 1);
}

TEST_F(SkillRemovalTest, ContentStillNamedByAnotherSkillsVersionIsPutBack) {
  const std::string hash = helper();
  const std::string newer = s_.publish(skill_bundle("other", "now"));
  // The current content of c2 is a different artifact. Only the old version row inserted below
  // still names the hash of c1, so looking at the centers alone would suggest that the artifact is
  // free to delete.
  s_.center("c2", "other", newer);
  // The other skill once had this content; its version still names the artifact.
  s_.exec("INSERT INTO content_versions VALUES ('v-old', 'c2', ?1, 'r0', 'baseline', 1)", {hash});

  auto outcome = remove("c1");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(s_.mutation_state(outcome->operation_id), "completed");
  EXPECT_TRUE(std::filesystem::exists(s_.artifact(hash) / "SKILL.md"));
  // The artifact is back under its hash and the removals path is empty of it, so no second copy is
  // left behind.
  EXPECT_FALSE(std::filesystem::exists(s_.store->removals_path(outcome->operation_id)));
}

TEST_F(SkillRemovalTest, AStalePreviewOrAnInactiveAgentChangesNothing) {
  const std::string hash = helper();
  const auto claude = s_.apply("c1", "claude", "helper", hash);
  auto impact = query_managed_skill(*s_.store, "c1");
  ASSERT_TRUE(impact.has_value());
  // The preview was taken with one application, claude. Adding codex changes what the removal
  // would take, so the old request is refused even though c1 and its hash are unchanged.
  s_.apply("c1", "codex", "helper", hash);
  auto stale = remove_skill_locked(*s_.store, s_.context(), SkillRemovalRequest{*impact, {}});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), "preview_stale");

  // With only codex active, claude is the one inactive agent that has the skill, and so the only
  // name in the message. This preview is fresh, so the refusal is not about staleness.
  s_.store->with_active_agents({"codex"});
  auto blocked = remove("c1");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Inactive Agent extensions block this change: [\"claude\"]");

  // The checks cover both refusals together: no journal row, no lost center, and the link and
  // artifact still in place.
  EXPECT_EQ(s_.count("mutations"), 0);
  EXPECT_EQ(s_.count("centers"), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(claude));
  EXPECT_FALSE(working_names_left(claude.parent_path()));
  EXPECT_TRUE(std::filesystem::exists(s_.artifact(hash)));
}

TEST_F(SkillRemovalTest, SavedAgentOriginalsMustBeRestoredFirst) {
  const std::string hash = helper();
  const auto claude = s_.apply("c1", "claude", "helper", hash);
  persistence::OriginalContent original;
  original.id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  original.center_id = "c1";
  original.name = "helper";
  // The saved original belongs to the claude entry of c1. While that row exists, removing the
  // skill would cut the tie between the entry and the content to be restored there.
  original.entry = persistence::AgentEntryPlan{
      "claude", s_.home(), s_.home() / ".claude/skills", claude, s_.artifact(hash), false};
  original.content_hash = hash;
  // The transaction callback returns the result of the insert, so a failed insert shows up in
  // inserted and cannot be mistaken for a removal that had no original to protect.
  auto inserted = persistence::with_immediate_transaction<persistence::TextFamily>(
      s_.store->database(), [&](persistence::Connection& c) -> base::MessageResult<void> {
        return originals::insert_original_content(c, original);
      });
  ASSERT_TRUE(inserted.has_value()) << inserted.error();

  auto refused = remove("c1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "agent_original_restore_required");
  EXPECT_EQ(s_.count("mutations"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(claude));
}

// An absent origin item too: its folder may come back, and must then be offered again.
TEST_F(SkillRemovalTest, TheDecisionGoesBackToTheOriginItemPresentOrNot) {
  const std::string hash = helper();
  s_.origin("c1", "item-1");
  // The decision in the request is written to the origin item of the skill, here item-1, as part
  // of the removal.
  ASSERT_TRUE(remove("c1", persistence::UnmanagedDecision::ignored).has_value());
  EXPECT_EQ(s_.text("SELECT decision FROM decisions WHERE item_id = ?1", "item-1"), "ignored");

  const std::string other = s_.publish(skill_bundle("gone", "x"));
  s_.center("c2", "gone", other);
  // The false marks item-2 as absent. Its decision must be stored all the same.
  s_.origin("c2", "item-2", false);
  ASSERT_TRUE(remove("c2", persistence::UnmanagedDecision::pending).has_value());
  EXPECT_EQ(s_.text("SELECT decision FROM decisions WHERE item_id = ?1", "item-2"), "pending");
}

TEST_F(SkillRemovalTest, AnUnfinishedRemovalOfTheSameSkillBlocksANewOne) {
  const std::string hash = helper();
  s_.apply("c1", "claude", "helper", hash);
  auto impact = query_managed_skill(*s_.store, "c1");
  ASSERT_TRUE(impact.has_value());
  const std::string earlier = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a00";
  // Planning and journaling without the later steps leaves the store as a removal that stopped
  // right after its journal row was written: the row is unfinished and the link has not moved.
  auto plan = plan_skill_removal(*s_.store, earlier, SkillRemovalRequest{*impact, {}});
  ASSERT_TRUE(plan.has_value()) << plan.error();
  ASSERT_TRUE(journal_skill_removal(*s_.store, earlier, *plan).has_value());

  auto blocked = remove("c1");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "application_recovery_required");
  // The count is still 1, the earlier row, so the blocked attempt journaled nothing of its own.
  EXPECT_EQ(s_.count("mutations"), 1);
}

TEST_F(SkillRemovalTest, AStagingFailureOnTheSecondEntryPutsTheFirstBack) {
  const std::string hash = helper();
  const auto claude = s_.apply("c1", "claude", "helper", hash);
  const auto codex = s_.apply("c1", "codex", "helper", hash);
  std::filesystem::path occupied;
  auto context = s_.context();
  // Something appears at the second entry's backup name once the removal is journaled.
  context.observer = [&](RemovalStep step) {
    // The observer is called during the removal, after the row is written and before the entries
    // are staged. Acting at this step alone places the obstacle after the plan was made, so
    // planning cannot notice it.
    if (step != RemovalStep::journaled) return;
    auto payload = s_.text("SELECT payload FROM mutations WHERE kind = ?1", "remove_skill");
    auto mutation = json::read_stored_record<RemovalMutation>(payload.value_or(""));
    // A failed assertion here leaves only this lambda, and the removal goes on.
    ASSERT_TRUE(mutation.has_value());
    // Entries follow the sorted agent order, so index 1 is codex and claude at index 0 is staged
    // first. The backup name is read from the journal, which holds the exact name that staging
    // will use.
    occupied = mutation->entries[1].backup->backup;
    std::ofstream(occupied) << "someone's";
  };
  auto impact = query_managed_skill(*s_.store, "c1");
  ASSERT_TRUE(impact.has_value());
  auto failed = remove_skill_locked(*s_.store, context, SkillRemovalRequest{*impact, {}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "application_recovery_required");
  // The call undoes its own work before it returns: the row is already rolled_back, although the
  // error it reports is application_recovery_required.
  EXPECT_EQ(s_.text("SELECT state FROM mutations WHERE kind = ?1", "remove_skill"), "rolled_back");
  EXPECT_TRUE(std::filesystem::is_symlink(claude));
  EXPECT_TRUE(std::filesystem::is_symlink(codex));
  // The file at the backup name is not ours, so neither staging nor the rollback may overwrite or
  // delete it.
  EXPECT_EQ(read_file(occupied), "someone's");
  EXPECT_TRUE(std::filesystem::exists(s_.artifact(hash) / "SKILL.md"));
  EXPECT_EQ(s_.count("centers"), 1);
  std::filesystem::remove(occupied);
  EXPECT_FALSE(working_names_left(claude.parent_path()));
}

// ---- interrupted removals ----------------------------------------------------------------

const char* step_name(RemovalStep step) {
  switch (step) {
    case RemovalStep::journaled:
      return "journaled";
    case RemovalStep::staged:
      return "staged";
    case RemovalStep::committed:
      return "committed";
    case RemovalStep::finished:
      return "finished";
  }
  return "";
}

// In the second process: removes c1 and stops at the named step until it is killed.
[[maybe_unused]] const bool helper_ran = [] {
  // This runs while static variables are initialized, before main. With the variable unset it
  // returns at once and the tests run as usual; with it set, each path below ends in _exit, so the
  // second process never starts the tests.
  const char* argument = std::getenv(crash_variable);
  if (argument == nullptr) return false;
  const std::string text(argument);
  // The value /tmp/x|staged gives the root /tmp/x and the step staged. The split is at the first
  // bar, so the root itself must not contain one.
  const auto bar = text.find('|');
  RemovalStore s;
  auto opened = persistence::StateStore::open(std::filesystem::path(text.substr(0, bar)) / "store",
                                              platform::create_process_host());
  if (!opened) {
    // Reporting the failure lets the parent stop at its own assertion. _exit then leaves without
    // running destructors or exit handlers.
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  s.root = text.substr(0, bar);
  s.store.emplace(std::move(*opened));
  // Both agents that the parent applied the skill to must be active, or the removal would be
  // refused before it reached a step.
  s.store->with_active_agents({"claude", "codex", "opencode"});
  const std::string stop = text.substr(bar + 1);
  auto context = s.context();
  context.observer = [&](RemovalStep step) {
    // At the chosen step the process sends its id and then waits inside the observer. The removal
    // cannot move past this point, so the kill always meets the same state.
    if (stop == step_name(step)) {
      corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
      corvane::test_support::wait_for_release();
    }
  };
  auto impact = query_managed_skill(*s.store, "c1");
  if (!impact) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  (void)remove_skill_locked(*s.store, context, SkillRemovalRequest{*impact, {}});
  // Reached only when the removal returned without stopping. The parent treats this word as an
  // error; for the step named finished it expects a process id as well, sent by the observer.
  corvane::test_support::say_ready("finished");
  ::_exit(0);
}();

class InterruptedSkillRemovalTest : public SkillRemovalTest,
                                    public ::testing::WithParamInterface<RemovalStep> {};

TEST_P(InterruptedSkillRemovalTest, RecoveryEndsFullyBeforeOrFullyAfterAndRepeatsSafely) {
  const std::string hash = helper();
  const auto claude = s_.apply("c1", "claude", "helper", hash);
  const auto codex = s_.apply("c1", "codex", "helper", hash);
  // codex becomes a folder of the user's, so each interrupted run has one controlled and one
  // uncontrolled entry, and recovery has to leave the second alone in both directions.
  std::filesystem::remove(codex);
  std::filesystem::create_directory(codex);
  std::ofstream(codex / "SKILL.md") << "mine";
  s_.version_ref("c1");
  s_.pack_refs();
  {
    corvane::test_support::HelperChild child(crash_variable,
                                             root_.string() + "|" + step_name(GetParam()));
    ASSERT_TRUE(child.started());
    const std::string ready = child.wait_ready();
    ASSERT_FALSE(ready.empty());
    // These words are ruled out before the text is converted to a number, since std::stol throws
    // on text that does not start with one.
    ASSERT_NE(ready, "failed");
    ASSERT_NE(ready, "finished");
    // SIGKILL cannot be caught, so no destructor or rollback code runs in the process. What is
    // left is what the journal and the disk held at that step.
    ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(ready)), SIGKILL), 0);
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(10)), 128);
  }
  auto id = s_.text("SELECT id FROM mutations WHERE kind = ?1", "remove_skill");
  ASSERT_TRUE(id.has_value());
  // The commit divides the four steps: at journaled and staged the row is still prepared, at
  // committed and finished it is committed. Even after the finished step the row is not yet
  // completed, so recovery still has that change to make.
  const bool committed =
      GetParam() == RemovalStep::committed || GetParam() == RemovalStep::finished;
  ASSERT_EQ(s_.mutation_state(*id), committed ? "committed" : "prepared");

  // State and payload are kept from before the first recovery. The second call therefore gets the
  // old state, for example prepared, although the row itself already says rolled_back.
  const std::string payload = s_.mutation_payload(*id);
  const std::string state = s_.mutation_state(*id);
  auto recovered = recover_remove_skill(*s_.store, *id, state, payload);
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  // A second run, as after a failed state change, finds its work done.
  auto again = recover_remove_skill(*s_.store, *id, state, payload);
  ASSERT_TRUE(again.has_value()) << again.error();

  EXPECT_EQ(read_file(codex / "SKILL.md"), "mine");
  EXPECT_FALSE(working_names_left(claude.parent_path()));
  EXPECT_FALSE(std::filesystem::exists(s_.store->removals_path(*id)));
  // The journaled state decides the direction. A committed removal is carried through to the end,
  // and a prepared one is undone.
  if (committed) {
    EXPECT_EQ(s_.mutation_state(*id), "completed");
    EXPECT_EQ(s_.count("centers"), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(claude)));
    EXPECT_FALSE(std::filesystem::exists(s_.artifact(hash)));
    EXPECT_FALSE(s_.ref_exists("c1"));
  } else {
    EXPECT_EQ(s_.mutation_state(*id), "rolled_back");
    EXPECT_EQ(s_.count("centers"), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(claude));
    // Reading through the link needs both the link and the artifact in their old places, so this
    // checks that the two were restored together.
    EXPECT_TRUE(std::filesystem::exists(claude / "SKILL.md"));
    // A removal that did not commit must leave the version ref, because the skill and its history
    // stay in the library.
    EXPECT_TRUE(s_.ref_exists("c1"));
  }
}

// Each step becomes a case of its own, named by its text, such as staged.
INSTANTIATE_TEST_SUITE_P(EachJournaledStep, InterruptedSkillRemovalTest,
                         ::testing::Values(RemovalStep::journaled, RemovalStep::staged,
                                           RemovalStep::committed, RemovalStep::finished),
                         [](const auto& info) { return std::string(step_name(info.param)); });

TEST_F(SkillRemovalTest, RecoveryRefusesAPayloadItCannotRead) {
  // The impact is the number 1 where an object is expected, so parsing fails with an invalid type
  // error. No mutation with the id m was created, and the parse error is still the one returned.
  auto failed = recover_remove_skill(*s_.store, "m", "prepared", "{\"impact\":1}");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("invalid type"), std::string::npos) << failed.error();
  // Joined to refs/skills, ../x would point outside that folder. The call fails here although
  // there is no versions.git, while c1 succeeds below in the same state, so the identifier is
  // checked before the missing repository counts as done.
  EXPECT_EQ(remove_version_ref_file(*s_.store, k_git, "../x").error(), "unsafe center identifier");
  // No versions.git yet: there is no ref to delete.
  EXPECT_TRUE(remove_version_ref_file(*s_.store, k_git, "c1").has_value());
}

}  // namespace skill_removal_test
}  // namespace corvane::lifecycle::removal_test
