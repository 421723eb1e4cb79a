/*
 * Checks how the state of an agent's skill entry is judged from three sources at once: the entry
 * on disk, its managed_entries row and the plan for it. The fixture seeds one center with its
 * artifact folder, and the tests then add links, folders and rows before calling the code under
 * test. The tests move from observing a single entry, through checking one plan and a batch of
 * targets, to writing the rows and collecting a batch's scope. Within a test the steps often build
 * on the disk and rows left by earlier ones, so their order matters.
 */
#include "corvane/lifecycle/entries/application_rows.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/testing/journal_test_support.hpp"
#include "corvane/platform/fs/entry_link.hpp"
#include "corvane/platform/testing/unwritable_folder.hpp"

namespace corvane::lifecycle {
namespace application_rows_test {

namespace fs = std::filesystem;
using Kind = EntryObservation::Kind;

const std::string k_hash = "v2-" + std::string(64, 'a');
const std::string k_other_hash = "v2-" + std::string(64, 'b');

// Each test starts with center c1 and its artifact on disk, but with no managed_entries or
// agent_applications row and nothing at the entry path. A test adds only what its case needs,
// which keeps "no row" and "no entry" available as starting states.
class ApplicationRowsTest : public persistence::test_support::StoreTest {
 protected:
  void SetUp() override {
    // The base has to run first, because root_ and the store used below come from it.
    persistence::test_support::StoreTest::SetUp();
    home_ = root_ / "home";
    fs::create_directories(home_ / ".agent" / "skills");
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES ('c1', 'skill', 'PDF', 'pdf', ?1)",
        k_hash);
    // The artifact is a folder with this single file. Its five bytes are what a plain folder at
    // the entry path is later compared with.
    write(artifact(k_hash) / "SKILL.md", "skill");
    // The snapshot has to repeat the values inserted above, since verification compares it with
    // the stored center. A differing name alone makes a batch stale.
    center_ = persistence::CenterSnapshot{"c1", persistence::ContentKind::skill, "PDF", k_hash,
                                          std::nullopt};
  }

  fs::path artifact(const std::string& hash) {
    return persistence::artifact_path(store().content_root(), hash);
  }
  // Creates missing parent folders and replaces an existing file. The temporary stream closes at
  // the end of its statement, so the bytes are written out before the helper returns.
  void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Only fills in paths and creates nothing on disk. With the defaults the entry is
  // home/.agent/skills/pdf and the target is the k_hash artifact. create_root keeps its default.
  persistence::AgentEntryPlan plan(const std::string& agent = "a",
                                   const std::string& name = "pdf") {
    persistence::AgentEntryPlan p;
    p.agent_id = agent;
    p.home_path = home_;
    p.root_path = home_ / ".agent" / "skills";
    p.entry_path = p.root_path / name;
    p.target_path = artifact(k_hash);
    return p;
  }
  // The target may differ from the plan's, which is how a test records a link to an older
  // artifact. The name key 'pdf' and k_hash are fixed whatever the plan or target says.
  void managed_row(const persistence::AgentEntryPlan& p, const fs::path& target,
                   std::optional<std::string> identity = std::nullopt,
                   const std::string& center = "c1") {
    // There is no column list, so the values must stay in the table's column order.
    exec("INSERT INTO managed_entries VALUES (?1, 'pdf', ?2, ?3, ?4, ?5, ?6)", p.agent_id, center,
         p.entry_path.string(), target.string(), k_hash, identity);
  }
  void application_row(const std::string& agent = "a") {
    exec("INSERT INTO agent_applications VALUES ('c1', ?1, ?2)", agent, k_hash);
  }
  // Asks on behalf of c1 in every case, so a row owned by another center counts as foreign. A
  // failed inspection is reported without ending the test, and a default observation is returned.
  // The error text is only read when the check fails.
  EntryObservation observe(const persistence::AgentEntryPlan& p) {
    auto seen = inspect_agent_entry(store(), "c1", p);
    EXPECT_TRUE(seen.has_value()) << seen.error();
    return seen.value_or(EntryObservation{});
  }
  // Gives the text form that managed_entries stores, so a test can record the identity of a link
  // that is on disk now. The entry must already exist.
  std::string identity_text(const fs::path& path) {
    return persistence::serialize_entry_identity(read_entry_identity(path).value());
  }

  fs::path home_;
  persistence::CenterSnapshot center_;
};

TEST_F(ApplicationRowsTest, ObservationsOfLinksFoldersAndMissingEntries) {
  persistence::AgentEntryPlan p = plan();
  // Nothing there: absent, whatever the row says.
  managed_row(p, artifact(k_hash));
  EXPECT_EQ(observe(p), EntryObservation::absent());
  // Our link to the plan's target, row without identity: current.
  ASSERT_TRUE(platform::create_directory_link(artifact(k_hash), p.entry_path).has_value());
  EXPECT_EQ(observe(p), EntryObservation::managed_current());
  // The recorded target deleted: broken; replaced by a file: broken too.
  fs::remove_all(artifact(k_hash));
  EXPECT_EQ(observe(p), EntryObservation::managed_broken());
  write(artifact(k_hash), "not a folder");
  EXPECT_EQ(observe(p), EntryObservation::managed_broken());
}

TEST_F(ApplicationRowsTest, ALinkToAnOlderArtifactIsStaleAndARelativeLinkResolvesBesideTheEntry) {
  persistence::AgentEntryPlan p = plan();
  write(artifact(k_other_hash) / "SKILL.md", "old");
  managed_row(p, artifact(k_other_hash));
  // The link text is relative to the root folder, while the row holds an absolute path. Resolved
  // against the working directory instead, it would miss the recorded target. The row matches the
  // link but the plan wants k_hash, hence stale and not occupied.
  fs::create_symlink(fs::relative(artifact(k_other_hash), p.root_path), p.entry_path);
  EXPECT_EQ(observe(p), EntryObservation::managed_stale());
}

TEST_F(ApplicationRowsTest, ARowOfAnotherCenterOrAnotherIdentityMeansOccupied) {
  exec(
      "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
      "VALUES ('c2', 'skill', 'Other', 'other', ?1)",
      k_hash);
  persistence::AgentEntryPlan p = plan();
  ASSERT_TRUE(platform::create_directory_link(artifact(k_hash), p.entry_path).has_value());
  EXPECT_EQ(observe(p), EntryObservation::occupied("link"));  // no row at all
  // The link leads to the right artifact, yet the row belongs to c2, so for c1 the entry is as
  // foreign as one without a row.
  managed_row(p, artifact(k_hash), std::nullopt, "c2");
  EXPECT_EQ(observe(p), EntryObservation::occupied("link"));
  exec("DELETE FROM managed_entries");
  managed_row(p, artifact(k_hash), identity_text(p.entry_path));
  EXPECT_EQ(observe(p), EntryObservation::managed_current());
  // Replaced by a new link with the same target (a copy of the folders, or the link made
  // again): its identity differs, so it is still not ours, but it is told apart as such.
  fs::remove(p.entry_path);
  // File systems can give a freed inode number to the next file created. This file can take the
  // old link's number, so that the new link does not get it.
  write(root_ / "spacer", "");
  ASSERT_TRUE(platform::create_directory_link(artifact(k_hash), p.entry_path).has_value());
  EXPECT_EQ(observe(p), EntryObservation::occupied_by_other_link());
  // Code that looks only at kind still sees an ordinary occupied entry.
  EXPECT_EQ(observe(p).kind, Kind::occupied);
  // A new link that leads elsewhere is only occupied.
  write(root_ / "elsewhere" / "SKILL.md", "other");
  // The new link is made beside the old one and then renamed over it. Both exist for a moment, so
  // they cannot share an inode number, and no spacer is needed.
  const fs::path swap = p.root_path / "swap";
  ASSERT_TRUE(platform::create_directory_link(root_ / "elsewhere", swap).has_value());
  fs::rename(swap, p.entry_path);
  EXPECT_EQ(observe(p), EntryObservation::occupied("link"));
}

TEST_F(ApplicationRowsTest, APlainFolderIsStaleOnlyWhileItsTreeEqualsTheTarget) {
  persistence::AgentEntryPlan p = plan();
  managed_row(p, artifact(k_hash));
  write(p.entry_path / "SKILL.md", "skill");
  EXPECT_EQ(observe(p), EntryObservation::managed_stale());
  // Same file name and same length, with one letter changed in case: comparing names and sizes
  // would not notice it, so the bytes must count.
  write(p.entry_path / "SKILL.md", "skilL");
  EXPECT_EQ(observe(p), EntryObservation::occupied("directory"));
  fs::remove_all(p.entry_path);
  write(p.entry_path, "file");
  EXPECT_EQ(observe(p), EntryObservation::occupied("file"));
}

TEST_F(ApplicationRowsTest, EntryNames) {
  persistence::AgentEntryPlan p = plan();
  EXPECT_EQ(entry_name_of(p).value(), "pdf");
  // For a path with a trailing slash, filename() is empty, but the entry is still called "b".
  p.entry_path = "/a/b/";
  EXPECT_EQ(entry_name_of(p).value(), "b");
  // The first two have no last component, the third ends in a step to the parent, and the last
  // holds a byte that never occurs in valid UTF-8.
  for (const std::string& bad : std::vector<std::string>{"/", "", "/a/..", "/a/\xff"}) {
    p.entry_path = bad;
    EXPECT_EQ(entry_name_of(p).error(), k_entry_name_invalid) << bad;
  }
}

TEST_F(ApplicationRowsTest, TargetPlansAgainstRowAndObservation) {
  persistence::AgentEntryPlan p = plan();
  // The second value is remove_entry, which separates the two forms of disable.
  const persistence::ApplicationPlan disable_remove{persistence::ApplicationPlanKind::disable,
                                                    true};
  const persistence::ApplicationPlan disable_keep{persistence::ApplicationPlanKind::disable, false};
  const persistence::ApplicationPlan enable{persistence::ApplicationPlanKind::enable, false};
  const persistence::ApplicationPlan adopt{persistence::ApplicationPlanKind::adopt_same_content,
                                           false};
  EXPECT_TRUE(verify_target_plan(store(), center_, p, enable).has_value());
  // No application row exists yet, so there is nothing to disable.
  EXPECT_EQ(verify_target_plan(store(), center_, p, disable_keep).error(),
            k_application_state_stale);
  application_row();
  // Disable with removal refuses a missing entry; without removal it refuses our own link.
  EXPECT_EQ(verify_target_plan(store(), center_, p, disable_remove).error(),
            k_application_state_stale);
  EXPECT_TRUE(verify_target_plan(store(), center_, p, disable_keep).has_value());
  ASSERT_TRUE(platform::create_directory_link(artifact(k_hash), p.entry_path).has_value());
  managed_row(p, artifact(k_hash));
  EXPECT_TRUE(verify_target_plan(store(), center_, p, disable_remove).has_value());
  EXPECT_EQ(verify_target_plan(store(), center_, p, disable_keep).error(),
            k_application_state_stale);
  // A folder of the user's own where the link was is never removed: the application just ends.
  fs::remove(p.entry_path);
  exec("DELETE FROM managed_entries");
  write(p.entry_path / "SKILL.md", "mine");
  EXPECT_EQ(verify_target_plan(store(), center_, p, disable_remove).error(),
            k_application_state_stale);
  EXPECT_TRUE(verify_target_plan(store(), center_, p, disable_keep).has_value());
  // Adoption needs no application row and a real folder, never a file or a link.
  exec("DELETE FROM agent_applications");
  // The folder still holds "mine" while the artifact holds "skill", and the plan passes. This
  // check goes by the kind of entry and does not compare contents.
  EXPECT_TRUE(verify_target_plan(store(), center_, p, adopt).has_value());
  fs::remove_all(p.entry_path);
  write(p.entry_path, "file");
  EXPECT_EQ(verify_target_plan(store(), center_, p, adopt).error(), k_application_state_stale);
  fs::remove(p.entry_path);
  // Even a link to the plan's own target is refused for adoption. No managed row is left at this
  // point.
  ASSERT_TRUE(platform::create_directory_link(artifact(k_hash), p.entry_path).has_value());
  EXPECT_EQ(verify_target_plan(store(), center_, p, adopt).error(), k_application_state_stale);
}

TEST_F(ApplicationRowsTest, BatchVerification) {
  ApplicationBatch batch{center_, {}, "req", "fp"};
  EXPECT_EQ(verify_application_batch(store(), batch).error(), "no_detected_agents");

  ApplicationTarget first{
      plan("a"), std::nullopt, std::nullopt, EntryObservation::absent(),
      persistence::ApplicationPlan{persistence::ApplicationPlanKind::enable, false}};
  batch.targets = {first};
  EXPECT_TRUE(verify_application_batch(store(), batch).has_value());

  ApplicationTarget second = first;
  // Both targets name agent "a" and differ only in entry path, pdf and pdf2. The different path
  // does not make the pair acceptable.
  second.entry = plan("a", "pdf2");
  batch.targets = {first, second};
  EXPECT_EQ(verify_application_batch(store(), batch).error(), k_invalid_application_request);

  ApplicationTarget wrong_observation = first;
  // Nothing is on disk, so the observation carried in the batch disagrees with a fresh look.
  // Verification does not take the caller's observation as given.
  wrong_observation.observed = EntryObservation::occupied("directory");
  batch.targets = {wrong_observation};
  EXPECT_EQ(verify_application_batch(store(), batch).error(), k_application_state_stale);

  ApplicationTarget outside = first;
  // The root is still .agent/skills, so this entry does not lie in its own root.
  outside.entry.entry_path = home_ / "elsewhere" / "pdf";
  batch.targets = {outside};
  EXPECT_EQ(verify_application_batch(store(), batch).error(), k_entry_plan_invalid);

  // The valid target is put back first, leaving the center's name as the only difference.
  batch.targets = {first};
  batch.center.name = "Renamed";
  EXPECT_EQ(verify_application_batch(store(), batch).error(), k_application_state_stale);
}

TEST_F(ApplicationRowsTest, WithdrawingFromAFolderThatMayNotBeWrittenIsRefusedBeforeItStarts) {
  persistence::AgentEntryPlan p = plan();
  application_row();
  managed_row(p, artifact(k_hash));
  ASSERT_TRUE(platform::create_directory_link(artifact(k_hash), p.entry_path).has_value());
  ApplicationTarget withdraw{
      p, load_agent_application(store(), "c1", "a").value(), std::nullopt,
      EntryObservation::managed_current(),
      persistence::ApplicationPlan{persistence::ApplicationPlanKind::disable, true}};
  ApplicationBatch batch{center_, {withdraw}, "req", "fp"};
  // Passing here shows that the later refusal comes from the folder's permissions alone.
  EXPECT_TRUE(verify_application_batch(store(), batch).has_value());
  if (!corvane::test_support::make_unwritable(p.root_path, true))
    GTEST_SKIP() << "cannot make a folder unwritable here";
  const auto refused = verify_application_batch(store(), batch);
  // Write access is restored before the result is asserted. A failing ASSERT leaves the test at
  // once, and the folder would stay unwritable for the cleanup and for the removal below.
  ASSERT_TRUE(corvane::test_support::make_unwritable(p.root_path, false));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "agent_root_unwritable");

  // Ending an application whose link is already gone writes nothing there, and still goes.
  fs::remove(p.entry_path);
  withdraw.plan.remove_entry = false;
  withdraw.observed = EntryObservation::absent();
  // The batch holds its own copy of the target, so the edits to withdraw take effect only once it
  // is assigned again.
  batch.targets = {withdraw};
  ASSERT_TRUE(corvane::test_support::make_unwritable(p.root_path, true));
  const auto ended = verify_application_batch(store(), batch);
  ASSERT_TRUE(corvane::test_support::make_unwritable(p.root_path, false));
  EXPECT_TRUE(ended.has_value()) << ended.error();
}

TEST_F(ApplicationRowsTest, AMissingRootPassesOnlyWhenItMayBeCreated) {
  persistence::AgentEntryPlan p = plan();
  // Neither .new-agent nor its skills folder exists, so the check meets a root with a missing
  // parent.
  p.root_path = home_ / ".new-agent" / "skills";
  EXPECT_EQ(check_agent_root_writable(p).error(), "agent_root_unwritable");
  p.create_root = true;
  EXPECT_TRUE(check_agent_root_writable(p).has_value());
  p.root_path = home_ / ".agent" / "skills";
  p.create_root = false;
  EXPECT_TRUE(check_agent_root_writable(p).has_value());
}

TEST_F(ApplicationRowsTest, RowsOfNoopDisableAndEnable) {
  persistence::AgentEntryPlan p = plan();
  ApplicationRows rows{std::nullopt, "c1", "a", "pdf", p.entry_path, p.target_path, k_hash};
  // rows is captured by reference, so an identity set later is seen by the next call. The guard
  // holds the connection for the whole write and releases it when the lambda returns.
  auto write_rows = [&](const persistence::ApplicationPlan& plan) {
    auto guard = store().lock_connection();
    return write_application_rows(guard->connection(), rows, plan);
  };
  application_row();
  EXPECT_TRUE(
      write_rows(persistence::ApplicationPlan{persistence::ApplicationPlanKind::noop, false})
          .has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_applications"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_skill_intents"), 0);

  EXPECT_TRUE(
      write_rows(persistence::ApplicationPlan{persistence::ApplicationPlanKind::disable, true})
          .has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_applications"), 0);
  // Reads the enabled value itself, not a number of rows: disabling drops the application but
  // records the intent as 0. Enabling later turns it to 1.
  EXPECT_EQ(count("SELECT enabled FROM agent_skill_intents WHERE agent_id = 'a'"), 0);

  // Enabling needs the identity the lifecycle recorded, and it must still be on disk.
  const persistence::ApplicationPlan enable{persistence::ApplicationPlanKind::enable, false};
  EXPECT_EQ(write_rows(enable).error(), k_application_recovery_required);
  ASSERT_TRUE(platform::create_directory_link(p.target_path, p.entry_path).has_value());
  rows.created_identity = read_entry_identity(p.entry_path).value();
  ASSERT_TRUE(write_rows(enable).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_applications"), 1);
  EXPECT_EQ(count("SELECT enabled FROM agent_skill_intents WHERE agent_id = 'a'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM managed_entries WHERE entry_identity_json = '" +
                  persistence::serialize_entry_identity(*rows.created_identity) + "'"),
            1);
  fs::remove(p.entry_path);
  // Path and target are as before, but rows still holds the identity of the removed link. The
  // write is refused because the link on disk is not the one recorded.
  ASSERT_TRUE(platform::create_directory_link(p.target_path, p.entry_path).has_value());
  EXPECT_EQ(write_rows(enable).error(), k_application_recovery_required);
}

// Needs no store, since the scope is derived from the batch alone.
TEST(ApplicationScope, CollectsCentersItemsNameKeysAgentsAndRoots) {
  ApplicationBatch batch;
  batch.center =
      persistence::CenterSnapshot{"c1", persistence::ContentKind::skill, " PDF ", "h", "i1"};
  ApplicationTarget target;
  target.entry.agent_id = "a";
  target.entry.root_path = "/h/skills";
  batch.targets = {target};
  persistence::MutationScope scope = scope_of_application_batch({batch});
  EXPECT_EQ(scope.center_ids, std::set<std::string>{"c1"});
  EXPECT_EQ(scope.item_ids, std::set<std::string>{"i1"});
  EXPECT_EQ(scope.skill_name_keys, std::set<std::string>{"pdf"});
  EXPECT_EQ(scope.agent_ids, std::set<std::string>{"a"});
  // The agent's root folder goes into the paths. The target's entry path was left empty and adds
  // nothing.
  EXPECT_EQ(scope.paths, std::set<fs::path>{"/h/skills"});
  EXPECT_TRUE(scope.subagent_ids.empty());
}

}  // namespace application_rows_test
}  // namespace corvane::lifecycle
