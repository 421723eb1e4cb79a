#include "corvane/lifecycle/content/skill_content_changes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "content_fixture.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/lifecycle/content/content_change_commits.hpp"
#include "corvane/lifecycle/content/content_mutation_journal.hpp"
#include "corvane/lifecycle/content/entry_transitions.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"

namespace corvane::lifecycle::content {
namespace skill_content_changes_test {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

persistence::EntryScopeBuilder scopes() {
  return [](std::string_view kind, std::string_view payload)
             -> base::MessageResult<std::optional<persistence::MutationScope>> {
    auto scope = pending_mutation_scope(kind, payload);
    if (!scope) return std::unexpected(scope.error());
    return std::optional(std::move(*scope));
  };
}

class SkillContentChangesTest : public test_support::ContentStoreTest {
 protected:
  void SetUp() override {
    ContentStoreTest::SetUp();
    if (!fs::exists(git())) GTEST_SKIP() << "no git";
    old_hash_ = publish(bundle("Review", "old\n"));
    add_center("c1", "Review", old_hash_);
  }

  persistence::CenterSnapshot center() const {
    return persistence::CenterSnapshot{"c1", persistence::ContentKind::skill, "Review", old_hash_,
                                       std::nullopt};
  }

  SyncResult sync(const persistence::ContentBundle& content,
                  std::string_view reason = k_reason_source_sync,
                  std::optional<fs::path> program = git(),
                  std::optional<persistence::ContentSourceSnapshot> check = std::nullopt) {
    return sync_skill_locked(store(), center(), content, reason, program, check, scopes());
  }

  std::string center_hash() {
    auto guard = store().lock_connection();
    return guard->connection()
        .query_row("SELECT artifact_hash FROM centers WHERE id = 'c1'",
                   persistence::read_first_column<std::string>)
        .value();
  }
  std::string state_of(const std::string& id) { return mutation(id)->first; }
  std::int64_t versions(const std::string& reason) {
    return count("SELECT COUNT(*) FROM content_versions WHERE reason = '" + reason + "'");
  }

  persistence::ContentSourceSnapshot source_check(const std::string& hash) {
    persistence::ContentSourceSnapshot check;
    check.state = persistence::SourceCheckState::unchanged;
    check.checked_artifact_hash = hash;
    check.checked_at = 9;
    return check;
  }

  std::string old_hash_;
};

class SyncEntryCountTest : public SkillContentChangesTest,
                           public ::testing::WithParamInterface<int> {};

TEST_P(SyncEntryCountTest, ASyncCarriesEveryManagedEntryAndRecordsBothVersions) {
  const std::vector<std::string> agents = {"codex", "claude"};
  for (int i = 0; i < GetParam(); ++i) add_linked_entry(agents[i], "c1", old_hash_, "review");
  const persistence::ContentBundle next = bundle("Review", "new\n");
  const std::string new_hash = content_contracts::content_hash(next);

  auto outcome = sync(next, k_reason_source_sync, git(), source_check(new_hash));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  std::vector<std::string> expected(agents.begin(), agents.begin() + GetParam());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(outcome->agent_ids, expected);
  EXPECT_EQ(outcome->center.artifact_hash, new_hash);
  EXPECT_EQ(state_of(outcome->operation_id), "completed");
  EXPECT_EQ(center_hash(), new_hash);
  for (const std::string& agent : expected) {
    const fs::path entry = entry_of(agent, "review");
    EXPECT_TRUE(is_link_to(entry, artifact(new_hash))) << agent;
    EXPECT_EQ(recorded_identity(agent), identity_text(entry)) << agent;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_applications WHERE applied_artifact_hash = '" +
                  new_hash + "'"),
            GetParam());
  EXPECT_EQ(versions("baseline"), 1);
  EXPECT_EQ(versions("source_sync"), 1);
  auto listed = persistence::list_content_versions(store(), "c1").value();
  ASSERT_EQ(listed.size(), 2u);
  // The ref moved to the new content's version.
  EXPECT_EQ(count("SELECT COUNT(*) FROM content_versions WHERE reason = 'source_sync' AND "
                  "git_revision = '" +
                  version_ref("c1").value_or("") + "'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_checks WHERE center_id = 'c1'"), 1);
  expect_no_working_objects();
}

INSTANTIATE_TEST_SUITE_P(Entries, SyncEntryCountTest, ::testing::Values(0, 1, 2));

TEST_F(SkillContentChangesTest, UnchangedContentReturnsAtOnceAndWritesNothing) {
  add_linked_entry("codex", "c1", old_hash_, "review");
  const auto before = agents_snapshot();
  auto outcome =
      sync(bundle("Review", "old\n"), k_reason_source_sync, git(), source_check(old_hash_));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(base::Uuid::parse(outcome->operation_id).has_value());
  EXPECT_TRUE(outcome->agent_ids.empty());
  EXPECT_EQ(outcome->center, center());
  EXPECT_EQ(count("SELECT COUNT(*) FROM mutations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM content_versions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_checks"), 0);
  EXPECT_EQ(agents_snapshot(), before);
}

TEST_F(SkillContentChangesTest, WithoutGitTheContentChangesButNoVersionIsRecorded) {
  add_linked_entry("codex", "c1", old_hash_, "review");
  exec(
      "INSERT INTO source_checks (center_id, state, checked_artifact_hash, checked_at) "
      "VALUES ('c1', 'unchanged', ?1, 1)",
      old_hash_);
  const persistence::ContentBundle next = bundle("Review", "new\n");
  auto outcome = sync(next, k_reason_source_sync, std::nullopt);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(center_hash(), content_contracts::content_hash(next));
  EXPECT_EQ(count("SELECT COUNT(*) FROM content_versions"), 0);
  EXPECT_FALSE(fs::exists(store().versions_repository()));
  // The stored check described the old content.
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_checks"), 0);
  auto payload = persistence::decode_stored_record<persistence::ContentMutation>(
      mutation(outcome->operation_id)->second);
  ASSERT_TRUE(payload.has_value());
  EXPECT_TRUE(payload->versions.empty());
  EXPECT_FALSE(payload->previous_version_ref.has_value());
}

TEST_F(SkillContentChangesTest, TheBundleMustBeContentOfThisSkill) {
  EXPECT_EQ(sync(bundle("Other", "new\n")).error().message, k_bundle_does_not_match);
  // The same name key: another case passes.
  EXPECT_TRUE(sync(bundle("REVIEW", "new\n")).has_value());
  persistence::ContentBundle unsafe = bundle("Review", "x");
  unsafe.files[0].path = "../escape";
  EXPECT_TRUE(sync(unsafe).error().message.starts_with("invalid content bundle"));
}

// Content the library could not keep (one folder deeper than its bound, here) is refused with
// the skill's name before anything is journaled, staged or published, whatever the change's
// reason; the skill keeps its content and its agents' entries.
TEST_F(SkillContentChangesTest, ContentOverTheLibrarysBoundsIsRefusedBeforeAnyCopy) {
  add_linked_entry("codex", "c1", old_hash_, "review");
  persistence::ContentBundle deep = bundle("Review", "new\n");
  std::string nested = "d";
  for (std::uint32_t i = 0; i < content_contracts::k_skill_max_depth; ++i) nested += "/d";
  deep.directories.push_back(nested);
  const auto before = agents_snapshot();
  const std::string expected =
      "skill_too_large: " + std::string(content_contracts::k_skill_too_deep) + ": Review";
  for (std::string_view reason :
       {k_reason_source_sync, persistence::k_reason_conflict_resolution}) {
    SCOPED_TRACE(reason);
    auto refused = sync(deep, reason, git(), source_check(content_contracts::content_hash(deep)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, expected);
  }
  EXPECT_EQ(center_hash(), old_hash_);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mutations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM content_versions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_checks"), 0);
  EXPECT_FALSE(fs::exists(artifact(content_contracts::content_hash(deep))));
  EXPECT_EQ(agents_snapshot(), before);
  expect_no_working_objects();
}

TEST_F(SkillContentChangesTest, StoredEditsAreNeverOverwrittenUnseen) {
  add_linked_entry("codex", "c1", old_hash_, "review");
  write(artifact(old_hash_) / "SKILL.md", "edited in place\n");
  EXPECT_EQ(
      sync(bundle("Review", "chosen\n"), persistence::k_reason_conflict_resolution).error().message,
      k_changed_before_replacement);
  EXPECT_EQ(sync(bundle("Review", "other\n"), persistence::k_reason_center_changes).error().message,
            k_changed_before_preservation);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mutations"), 0);

  // Preserving exactly the edited content records it without a baseline.
  const persistence::ContentBundle edited = bundle("Review", "edited in place\n");
  auto preserved = sync(edited, persistence::k_reason_center_changes);
  ASSERT_TRUE(preserved.has_value()) << preserved.error().message;
  EXPECT_EQ(versions("center_changes"), 1);
  EXPECT_EQ(versions("baseline"), 0);
  EXPECT_TRUE(
      is_link_to(entry_of("codex", "review"), artifact(content_contracts::content_hash(edited))));
}

TEST_F(SkillContentChangesTest, AChosenCandidateBecomesTheOnlyOrigin) {
  exec(
      "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
      "provider_state_json, metadata_json, status, present) "
      "VALUES ('s1', 'local', 'k', 'S', 'l', 'r', '{}', '{}', 'ready', 1)");
  const persistence::ContentBundle chosen = bundle("Review", "chosen\n", "i2");
  for (const char* item : {"i1", "i2"}) {
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES (?1, 's1', 'skill', 'Review', ?1, ?2, '{}', 1)",
        item, content_contracts::content_hash(chosen));
    exec("INSERT INTO decisions (item_id, decision) VALUES (?1, 'pending')", item);
  }
  exec("INSERT INTO origins VALUES ('c1', 'i1')");
  persistence::CenterSnapshot with_origin = center();
  with_origin.origin_item_id = "i1";
  auto outcome =
      sync_skill_locked(store(), with_origin, chosen, persistence::k_reason_conflict_resolution,
                        git(), std::nullopt, scopes());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->center.origin_item_id, "i2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM origins WHERE center_id = 'c1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM origins WHERE item_id = 'i2'"), 1);
  EXPECT_EQ(versions("conflict_resolution"), 1);
}

TEST_F(SkillContentChangesTest, AnInactiveAgentExtensionBlocksTheChange) {
  add_linked_entry("codex", "c1", old_hash_, "review");
  store().with_active_agents({"claude"});
  auto refused = sync(bundle("Review", "new\n"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().inactive_agent_ids, std::vector<std::string>{"codex"});
  EXPECT_TRUE(refused.error().message.starts_with("Inactive Agent extensions block this change"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM mutations"), 0);
}

TEST_F(SkillContentChangesTest, UnfinishedWorkOnTheSkillRefusesTheChange) {
  const fs::path entry = add_linked_entry("codex", "c1", old_hash_, "review");
  persistence::ContentMutation pending =
      plan_entry_transitions(store(), center(), old_hash_, "source_sync", std::nullopt, true,
                             std::nullopt)
          .value();
  seed_mutation("0190a1b2-0000-7000-8000-000000000001", "sync_skill", "committed",
                persistence::encode_stored_record(pending).value());
  EXPECT_EQ(sync(bundle("Review", "new\n")).error().message, "application_recovery_required");
  EXPECT_TRUE(is_link_to(entry, artifact(old_hash_)));
}

TEST_F(SkillContentChangesTest, ACommitThatFindsTheCenterMovedUndoesEverything) {
  add_linked_entry("codex", "c1", old_hash_, "review");
  add_linked_entry("claude", "c1", old_hash_, "review");
  const auto before = agents_snapshot();
  const persistence::ContentBundle next = bundle("Review", "new\n");
  const std::string id = "0190a1b2-0000-7000-8000-000000000002";
  persistence::ContentMutation mutation =
      plan_entry_transitions(store(), center(), persistence::content_hash(next), "source_sync",
                             git(), true, std::nullopt)
          .value();
  ASSERT_TRUE(prepare_content_mutation(store(), id, mutation, "sync_skill"));
  auto staged = persistence::stage_artifact(store().content_root(), id, next);
  ASSERT_TRUE(staged.has_value());
  // Another change moved the center after this one was journaled.
  const std::string third = publish(bundle("Review", "third\n"));
  exec("UPDATE centers SET artifact_hash = ?1", third);

  EXPECT_EQ(publish_and_commit_content_change(store(), id, mutation, *staged).error(),
            k_center_changed_while_publishing);
  EXPECT_EQ(state_of(id), "rolled_back");
  EXPECT_EQ(agents_snapshot(), before);
  EXPECT_FALSE(fs::exists(artifact(persistence::content_hash(next))));
  EXPECT_FALSE(fs::exists(staged->staged_path));
  EXPECT_EQ(count("SELECT COUNT(*) FROM content_versions"), 0);
  expect_no_working_objects();
}

TEST_F(SkillContentChangesTest, ARolledBackSyncKeepsContentAnotherSkillUses) {
  const persistence::ContentBundle shared = bundle("Review", "shared\n");
  const std::string shared_hash = publish(shared);
  add_center("c2", "Other", shared_hash);
  const std::string id = "0190a1b2-0000-7000-8000-000000000003";
  persistence::ContentMutation mutation =
      plan_entry_transitions(store(), center(), shared_hash, "source_sync", std::nullopt, true,
                             std::nullopt)
          .value();
  ASSERT_TRUE(prepare_content_mutation(store(), id, mutation, "sync_skill"));
  auto staged = persistence::stage_artifact(store().content_root(), id, shared);
  ASSERT_TRUE(staged.has_value());
  exec("UPDATE centers SET artifact_hash = ?1 WHERE id = 'c1'", publish(bundle("Review", "x\n")));

  EXPECT_FALSE(publish_and_commit_content_change(store(), id, mutation, *staged).has_value());
  EXPECT_EQ(state_of(id), "rolled_back");
  EXPECT_TRUE(fs::exists(artifact(shared_hash) / "SKILL.md"));
  EXPECT_FALSE(fs::exists(staged->staged_path));
}

// --- restoring a version ------------------------------------------------------------------

TEST_F(SkillContentChangesTest, RestoringAVersionSwitchesBackAndRecordsItAsNewest) {
  add_linked_entry("codex", "c1", old_hash_, "review");
  const persistence::ContentBundle next = bundle("Review", "new\n");
  ASSERT_TRUE(
      sync(next, k_reason_source_sync, git(), source_check(persistence::content_hash(next))));
  const auto listed = persistence::list_content_versions(store(), "c1").value();
  ASSERT_EQ(listed.size(), 2u);
  const persistence::PreparedContentVersion& baseline = listed[1];
  ASSERT_EQ(baseline.reason, "baseline");

  persistence::CenterSnapshot now = center();
  now.artifact_hash = persistence::content_hash(next);
  auto restored = store_restore_skill_version(store(), now, baseline.id, git(), scopes());
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(restored->agent_ids, std::vector<std::string>{"codex"});
  EXPECT_EQ(restored->center.artifact_hash, old_hash_);
  EXPECT_EQ(center_hash(), old_hash_);
  EXPECT_TRUE(is_link_to(entry_of("codex", "review"), artifact(old_hash_)));
  EXPECT_EQ(versions("version_restore"), 1);
  EXPECT_EQ(versions("baseline"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM content_versions WHERE reason = 'version_restore' AND "
                  "git_revision = '" +
                  version_ref("c1").value_or("") + "'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_checks"), 0);
  EXPECT_EQ(state_of(restored->operation_id), "completed");
  expect_no_working_objects();

  // Restoring what is already current changes nothing.
  const std::int64_t rows = count("SELECT COUNT(*) FROM mutations");
  persistence::CenterSnapshot restored_center = now;
  restored_center.artifact_hash = old_hash_;
  auto again = store_restore_skill_version(store(), restored_center, baseline.id, git(), scopes());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(again->agent_ids.empty());
  EXPECT_NE(again->operation_id, restored->operation_id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mutations"), rows);
}

TEST_F(SkillContentChangesTest, ARestoreRefusesVersionsItCannotTrust) {
  const persistence::ContentBundle next = bundle("Review", "new\n");
  ASSERT_TRUE(sync(next));
  const auto listed = persistence::list_content_versions(store(), "c1").value();
  const persistence::PreparedContentVersion& baseline = listed[1];
  persistence::CenterSnapshot now = center();
  now.artifact_hash = persistence::content_hash(next);
  add_center("c2", "Other", old_hash_);
  persistence::CenterSnapshot other{"c2", persistence::ContentKind::skill, "Other", old_hash_,
                                    std::nullopt};

  EXPECT_EQ(store_restore_skill_version(store(), other, baseline.id, git(), scopes()).error(),
            k_version_not_found);
  // The folder holds edits made through the other skill's links: they are that skill's to keep.
  write(artifact(old_hash_) / "extra.md", "changed");
  EXPECT_EQ(store_restore_skill_version(store(), now, baseline.id, git(), scopes()).error(),
            k_version_artifact_shared_edited);
  EXPECT_EQ(read(artifact(old_hash_) / "extra.md"), "changed");
  // Gone, and the ledger cannot give it back.
  fs::remove_all(artifact(old_hash_));
  EXPECT_EQ(
      store_restore_skill_version(store(), now, baseline.id, "/nonexistent/git", scopes()).error(),
      k_version_artifact_missing);
  EXPECT_EQ(center_hash(), persistence::content_hash(next));
  // Gone, with nothing in it to lose: the ledger gives it back, for the other skill too.
  auto restored = store_restore_skill_version(store(), now, baseline.id, git(), scopes());
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(read(artifact(old_hash_) / "SKILL.md"), "old\n");
  EXPECT_FALSE(fs::exists(artifact(old_hash_) / "extra.md"));
}

TEST_F(SkillContentChangesTest, AVersionEditedInPlaceAndThenSavedIsRestoredFromTheLedger) {
  const fs::path entry = add_linked_entry("codex", "c1", old_hash_, "review");
  persistence::ContentBundle next = bundle("Review", "new\n");
  next.directories = {"scripts"};
  next.files.push_back(persistence::ContentFile{"scripts/run.sh", "echo run\n", true});
  ASSERT_TRUE(sync(next));
  const std::string saved_hash = content_contracts::content_hash(next);
  persistence::CenterSnapshot now = center();
  now.artifact_hash = saved_hash;

  // An edit made through the agent's link lands in the stored folder itself; saving it makes
  // the edited files a version of their own, under their own hash.
  write(entry / "SKILL.md", "edited\n");
  persistence::ContentObservation edited =
      persistence::inspect_stored_artifact(store().content_root(), saved_hash, "Review", "item");
  ASSERT_EQ(edited.kind, persistence::ContentObservation::Kind::observed);
  auto kept = sync_skill_locked(store(), now, edited.bundle, persistence::k_reason_center_changes,
                                git(), std::nullopt, scopes());
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  now.artifact_hash = content_contracts::content_hash(edited.bundle);
  // The folder the edits were made in is named for the content before them: once nobody lives
  // on it, it goes, so that nothing takes its files for that content.
  EXPECT_FALSE(fs::exists(artifact(saved_hash)));
  const auto listed = persistence::list_content_versions(store(), "c1").value();
  ASSERT_EQ(listed.size(), 3u);
  const persistence::PreparedContentVersion& saved = listed[1];
  ASSERT_EQ(saved.artifact_hash, saved_hash);

  auto restored = store_restore_skill_version(store(), now, saved.id, git(), scopes());
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(center_hash(), saved_hash);
  EXPECT_TRUE(is_link_to(entry, artifact(saved_hash)));
  EXPECT_EQ(read(entry / "SKILL.md"), "new\n");
  EXPECT_EQ(read(entry / "scripts" / "run.sh"), "echo run\n");
  EXPECT_TRUE(content_contracts::matches_content_hash(
      persistence::inspect_stored_artifact(store().content_root(), saved_hash, "Review", "").bundle,
      saved_hash));
  // The saved edits are still there to go back to.
  EXPECT_EQ(read(artifact(now.artifact_hash) / "SKILL.md"), "edited\n");
  // The edited folder went aside whole before it was deleted, and nothing of it is left there.
  const fs::path aside = store().content_root() / persistence::k_removals_folder;
  EXPECT_TRUE(!fs::exists(aside) || fs::is_empty(aside));
  expect_no_working_objects();
}

// An agent goes on writing into the skill through its link while its changes are kept as a
// version. Whatever the save makes of it (kept, or refused as changed meanwhile), every file
// written is where the agent's link leads afterwards, never only in a folder the links left.
TEST_F(SkillContentChangesTest, AWriteThroughTheLinkDuringASaveIsNeverLeftBehind) {
  const fs::path entry = add_linked_entry("codex", "c1", old_hash_, "review");
  persistence::CenterSnapshot now = center();
  std::vector<std::string> written;
  std::string last = "none";
  for (int round = 0; round < 12; ++round) {
    write(entry / "SKILL.md", "edit " + std::to_string(round) + "\n");
    persistence::ContentObservation edited = persistence::inspect_stored_artifact(
        store().content_root(), now.artifact_hash, "Review", "item");
    ASSERT_EQ(edited.kind, persistence::ContentObservation::Kind::observed)
        << "round " << round << " after " << last << ": " << edited.reason;
    std::atomic<bool> stop = false;
    std::vector<std::string> names;
    // At most a few hundred files a round, so that the rounds stay small on a slow machine.
    std::thread agent([&] {
      for (int k = 0; !stop && k < 300; ++k) {
        names.push_back("racer-" + std::to_string(round) + "-" + std::to_string(k) + ".md");
        write(entry / names.back(), "written while saving\n");
      }
    });
    auto kept = sync_skill_locked(store(), now, edited.bundle, persistence::k_reason_center_changes,
                                  git(), std::nullopt, scopes());
    stop = true;
    agent.join();
    last = kept ? std::string("kept") : kept.error().message;
    now.artifact_hash = center_hash();
    written.insert(written.end(), names.begin(), names.end());
    for (const std::string& name : written) {
      ASSERT_TRUE(fs::exists(entry / name)) << name << " after round " << round << ": " << last;
    }
  }
}

// The same for a restore: an agent writing through the link while an earlier version is
// restored finds every file it wrote meanwhile where its link leads afterwards.
TEST_F(SkillContentChangesTest, AWriteThroughTheLinkDuringARestoreIsNeverLeftBehind) {
  const fs::path entry = add_linked_entry("codex", "c1", old_hash_, "review");
  ASSERT_TRUE(sync(bundle("Review", "new\n")));
  const auto listed = persistence::list_content_versions(store(), "c1").value();
  ASSERT_GE(listed.size(), 2u);
  const std::vector<std::string> targets = {listed.back().id, listed.front().id};
  for (int round = 0; round < 6; ++round) {
    persistence::CenterSnapshot now = center();
    now.artifact_hash = center_hash();
    // What an agent wrote in the last round is kept as a version first, as the window does.
    persistence::ContentObservation seen = persistence::inspect_stored_artifact(
        store().content_root(), now.artifact_hash, "Review", "item");
    ASSERT_EQ(seen.kind, persistence::ContentObservation::Kind::observed);
    if (!content_contracts::matches_content_hash(seen.bundle, now.artifact_hash)) {
      ASSERT_TRUE(sync_skill_locked(store(), now, seen.bundle, persistence::k_reason_center_changes,
                                    git(), std::nullopt, scopes())
                      .has_value());
      now.artifact_hash = center_hash();
    }
    std::atomic<bool> stop = false;
    std::vector<std::string> names;
    std::thread agent([&] {
      for (int k = 0; !stop && k < 150; ++k) {
        names.push_back("racer-" + std::to_string(round) + "-" + std::to_string(k) + ".md");
        write(entry / names.back(), "written while restoring\n");
      }
    });
    auto restored = store_restore_skill_version(store(), now, targets[round % 2], git(), scopes());
    stop = true;
    agent.join();
    const std::string last = restored ? std::string("restored") : restored.error();
    // Files of earlier rounds were kept as a version before this restore, which may not hold
    // them; those written during it are the agent's changes on top of what was restored.
    for (const std::string& name : names) {
      ASSERT_TRUE(fs::exists(entry / name)) << name << " after round " << round << ": " << last;
    }
  }
}

TEST_F(SkillContentChangesTest, EditsNoVersionHoldsAreNotOverwrittenByARestore) {
  const persistence::ContentBundle next = bundle("Review", "new\n");
  ASSERT_TRUE(sync(next));
  const persistence::PreparedContentVersion baseline =
      persistence::list_content_versions(store(), "c1").value()[1];
  persistence::CenterSnapshot now = center();
  now.artifact_hash = content_contracts::content_hash(next);
  write(artifact(old_hash_) / "extra.md", "unsaved");
  EXPECT_EQ(store_restore_skill_version(store(), now, baseline.id, git(), scopes()).error(),
            k_version_artifact_changed);
  EXPECT_EQ(read(artifact(old_hash_) / "extra.md"), "unsaved");

  // A folder that is gone is taken from the ledger again.
  fs::remove_all(artifact(old_hash_));
  auto restored = store_restore_skill_version(store(), now, baseline.id, git(), scopes());
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(center_hash(), old_hash_);
  EXPECT_EQ(read(artifact(old_hash_) / "SKILL.md"), "old\n");
}

// An earlier build kept an edit made in a version's folder through an agent's link (a script
// added with `chmod +x`) without the execute bit, which it read from the modes record alone; the
// folder still holds the edit with its bit. That edit is kept as a version all the same: the
// folder is rebuilt for a restore, and a source's update of that content may replace it.
TEST_F(SkillContentChangesTest, AnEditKeptWithoutItsExecuteBitByAnEarlierBuildCountsAsKept) {
  persistence::ContentBundle kept = bundle("Review", "old\nedited\n");
  kept.files.push_back({"tool.sh", "#!/bin/sh\n", false});
  auto synced = sync(kept);
  ASSERT_TRUE(synced.has_value()) << synced.error().message;
  const persistence::PreparedContentVersion baseline =
      persistence::list_content_versions(store(), "c1").value()[1];
  persistence::CenterSnapshot now = center();
  now.artifact_hash = content_contracts::content_hash(kept);
  // The edit as the earlier build left it in the first version's folder.
  write(artifact(old_hash_) / "SKILL.md", "old\nedited\n");
  write(artifact(old_hash_) / "tool.sh", "#!/bin/sh\n");
  fs::permissions(artifact(old_hash_) / "tool.sh", fs::perms::owner_exec, fs::perm_options::add);

  auto restored = store_restore_skill_version(store(), now, baseline.id, git(), scopes());
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(center_hash(), old_hash_);
  EXPECT_EQ(read(artifact(old_hash_) / "SKILL.md"), "old\n");
  EXPECT_FALSE(fs::exists(artifact(old_hash_) / "tool.sh"));

  // A bit made executable in a version's folder since, with nothing else changed, is an edit no
  // version keeps: read without it the folder is its own version, which says nothing of it.
  now.artifact_hash = old_hash_;
  const auto listed = persistence::list_content_versions(store(), "c1").value();
  const auto kept_version = std::find_if(listed.begin(), listed.end(), [&](const auto& version) {
    return version.artifact_hash == content_contracts::content_hash(kept);
  });
  ASSERT_NE(kept_version, listed.end());
  auto back = store_restore_skill_version(store(), now, kept_version->id, git(), scopes());
  ASSERT_TRUE(back.has_value()) << back.error();
  now.artifact_hash = center_hash();
  fs::permissions(artifact(old_hash_) / "SKILL.md", fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_EQ(store_restore_skill_version(store(), now, baseline.id, git(), scopes()).error(),
            k_version_artifact_changed);
  EXPECT_NE(fs::status(artifact(old_hash_) / "SKILL.md").permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

// A version's script made not executable in its folder since (a `chmod -x` through an agent's
// link while it was applied) still reads as the version, its record naming it executable; a
// restore of that version gives the bit back, so that the agent can run it again.
TEST_F(SkillContentChangesTest, ARestoredVersionGetsBackTheExecuteBitsItWasKeptWith) {
  const fs::path entry = add_linked_entry("codex", "c1", old_hash_, "review");
  persistence::ContentBundle scripted = bundle("Review", "old\n");
  scripted.files.push_back({"tool.sh", "#!/bin/sh\n", true});
  scripted.files.push_back({"notes.txt", "plain\n", false});
  ASSERT_TRUE(sync(scripted).has_value());
  const std::string scripted_hash = content_contracts::content_hash(scripted);
  ASSERT_EQ(center_hash(), scripted_hash);
  const auto listed = persistence::list_content_versions(store(), "c1").value();
  const auto version = std::find_if(listed.begin(), listed.end(), [&](const auto& kept) {
    return kept.artifact_hash == scripted_hash;
  });
  ASSERT_NE(version, listed.end());
  persistence::CenterSnapshot now = center();
  now.artifact_hash = scripted_hash;
  const persistence::PreparedContentVersion first =
      listed.front().artifact_hash == old_hash_ ? listed.front() : listed.back();
  ASSERT_TRUE(store_restore_skill_version(store(), now, first.id, git(), scopes()).has_value());
  ASSERT_EQ(center_hash(), old_hash_);

  fs::permissions(artifact(scripted_hash) / "tool.sh",
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  now.artifact_hash = old_hash_;
  auto restored = store_restore_skill_version(store(), now, version->id, git(), scopes());
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(center_hash(), scripted_hash);
  EXPECT_TRUE(is_link_to(entry, artifact(scripted_hash)));
  const fs::perms script = fs::status(entry / "tool.sh").permissions();
  EXPECT_EQ(script & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  // A file kept as not executable stays so.
  EXPECT_EQ(fs::status(entry / "notes.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(SkillContentChangesTest, AGitFailureRollsTheRestoreBack) {
  const fs::path entry = add_linked_entry("codex", "c1", old_hash_, "review");
  const std::string other = publish(bundle("Review", "other\n"));
  const auto before = agents_snapshot();
  auto failed = run_restore_skill(store(), center(), other, persistence::k_reason_version_restore,
                                  root_ / "no-such-git", scopes());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(center_hash(), old_hash_);
  EXPECT_EQ(agents_snapshot(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mutations WHERE state = 'rolled_back'"), 1);
  EXPECT_TRUE(fs::exists(artifact(other))) << "a restore never releases stored content";
  expect_no_working_objects();
}

// The skill's own stored folder removed by hand: its content is a version in the ledger, and a
// restore, of that version or of an earlier one, builds it again first instead of failing on
// the folder it would leave.
TEST_F(SkillContentChangesTest, ARestoreRebuildsTheSkillsOwnContentWhenItsFolderIsGone) {
  const fs::path entry = add_linked_entry("codex", "c1", old_hash_, "review");
  const persistence::ContentBundle next = bundle("Review", "new\n");
  ASSERT_TRUE(
      sync(next, k_reason_source_sync, git(), source_check(persistence::content_hash(next))));
  const auto listed = persistence::list_content_versions(store(), "c1").value();
  ASSERT_EQ(listed.size(), 2u);
  persistence::CenterSnapshot now = center();
  now.artifact_hash = persistence::content_hash(next);

  fs::remove_all(artifact(now.artifact_hash));
  auto repaired = store_restore_skill_version(store(), now, listed[0].id, git(), scopes());
  ASSERT_TRUE(repaired.has_value()) << repaired.error();
  EXPECT_EQ(read(entry / "SKILL.md"), "new\n");
  EXPECT_EQ(center_hash(), now.artifact_hash);

  fs::remove_all(artifact(now.artifact_hash));
  auto restored = store_restore_skill_version(store(), now, listed[1].id, git(), scopes());
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_TRUE(is_link_to(entry, artifact(old_hash_)));
  EXPECT_EQ(read(entry / "SKILL.md"), "old\n");
  EXPECT_EQ(center_hash(), old_hash_);
  expect_no_working_objects();
}

}  // namespace skill_content_changes_test
}  // namespace corvane::lifecycle::content
