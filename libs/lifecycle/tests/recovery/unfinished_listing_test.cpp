/*
 * Seeds journal rows in chosen states and checks which of them the store still lists as
 * unfinished. Prepared rows are listed by their state alone, while a completed row whose kind has
 * clean-up to do is listed as long as its check finds something left or cannot tell. The later
 * tests encode real payloads, put the files they name on disk and go through the default checks.
 * Listing is not a pure read: a completed row once found clean stays off later lists, so a
 * leftover must be listed before it is removed.
 */
#include "corvane/persistence/journal/unfinished_listing.hpp"

#include <gtest/gtest.h>

#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/persistence/records/account_import_journal.hpp"
#include "corvane/persistence/records/agent_original_restore_journal.hpp"
#include "corvane/persistence/records/batch_mutation.hpp"
#include "corvane/persistence/records/content_mutation.hpp"
#include "recovery_test_support.hpp"

namespace corvane::lifecycle {
namespace unfinished_listing_test {

class UnfinishedListingTest : public test_support::RecoveryTest {
 protected:
  // A failed listing marks the test failed and then counts as an empty list, so the caller can go
  // on to its own comparison.
  std::vector<persistence::UnfinishedMutation> listed(const persistence::CleanupChecks& checks) {
    auto rows = persistence::list_unfinished_mutations_port(store(), checks);
    EXPECT_TRUE(rows.has_value()) << rows.error();
    return rows.value_or(std::vector<persistence::UnfinishedMutation>{});
  }
  // The ids the listing keeps with every kind's own test.
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    // The checks are built anew for each call, against the store as it is then.
    for (const auto& row : listed(recovery::default_cleanup_checks(store()))) ids.push_back(row.id);
    return ids;
  }

  // A content change of one entry whose replacement records the given paths.
  std::string content_payload(std::optional<std::filesystem::path> anchor,
                              std::optional<std::filesystem::path> old_staging,
                              bool with_replacement = true) const {
    persistence::ContentMutation mutation;
    mutation.center = persistence::test_support::snapshot("c", "sample", artifact_.artifact_hash);
    mutation.new_artifact_hash = artifact_.artifact_hash;
    mutation.reason = "center_changes";
    persistence::EntryTransition transition;
    transition.agent_id = "codex";
    transition.entry_path = entry();
    transition.old_target = target();
    transition.new_target = target();
    transition.controlled = true;
    // Without a replacement the anchor and old_staging arguments are dropped, so the payload names
    // no leftover even when the files exist.
    if (with_replacement) {
      persistence::Replacement replacement;
      replacement.entry = entry();
      replacement.target = target();
      // No test here creates this path, so it cannot be what keeps a row listed.
      replacement.staging = skills_ / ".corvane-staging";
      replacement.anchor = std::move(anchor);
      replacement.old_staging = std::move(old_staging);
      transition.replacement = replacement;
    }
    mutation.entries.push_back(transition);
    return encoded(mutation);
  }

  // Turns a journal record into the stored text that the checks will read back. A record that
  // cannot be encoded fails the test and yields an empty text.
  template <typename Record>
  static std::string encoded(const Record& record) {
    auto text = persistence::encode_stored_record(record);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  }
};

// The status depends on kind and state together: remove_managed has a different one in each of its
// three states, while ingest has its own only when prepared and shares the general one once
// committed. An unknown kind gets the general status too.
TEST(MutationRecoveryStatus, NamesEachKindAndState) {
  const struct {
    const char* kind;
    const char* state;
    const char* status;
  } cases[] = {
      {"ingest", "prepared", "incomplete_ingest"},
      {"ingest", "committed", "incomplete_mutation"},
      {"remove_managed", "prepared", "incomplete_removal"},
      {"remove_managed", "committed", "incomplete_removal_cleanup"},
      {"remove_managed", "completed", "incomplete_mutation_cleanup"},
      {"set_skill_applications", "completed", "incomplete_mutation_cleanup"},
      {"sync_skill", "prepared", "incomplete_mutation"},
      {"configure_subagents", "committed", "incomplete_mutation"},
      {"something_new", "prepared", "incomplete_mutation"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(persistence::mutation_recovery_status(c.kind, c.state), c.status)
        << c.kind << " " << c.state;
  }
}

// The rows go in out of order and come back as a, b, d. What counts as finished depends on the
// kind: a committed remove_managed is still listed, while a committed ingest is not. The rolled
// back row c and the completed removal e are left out even with no checks given.
TEST_F(UnfinishedListingTest, ListsUnfinishedRowsInIdOrderAndNeverFinishedOnes) {
  seed_mutation("d", "ingest", "prepared");
  seed_mutation("a", "remove_managed", "committed");
  seed_mutation("c", "sync_skill", "rolled_back");
  seed_mutation("b", "enable_skill", "prepared");
  seed_mutation("e", "remove_managed", "completed");
  seed_mutation("f", "ingest", "committed");

  EXPECT_EQ(listed(persistence::CleanupChecks{}),
            (std::vector<persistence::UnfinishedMutation>{{"a", "remove_managed", "committed"},
                                                          {"b", "enable_skill", "prepared"},
                                                          {"d", "ingest", "prepared"}}));
}

TEST_F(UnfinishedListingTest, CompletedRowsAskTheirKindsCheckAndStayWhenItFails) {
  // The payload is the answer the check below will give: "left" means something remains, "clean"
  // means nothing does, and "broken" makes the check fail.
  seed_mutation("a", "sync_skill", "completed", "left");
  seed_mutation("b", "sync_skill", "completed", "clean");
  seed_mutation("c", "sync_skill", "completed", "broken");
  // The journal's own rule would keep this unreadable payload; the kind's check says clean.
  seed_mutation("d", "resolve_agent_conflict", "completed", "clean");
  // The check would call this payload clean, but it is asked about completed rows only, so a
  // prepared row stays listed.
  seed_mutation("e", "sync_skill", "prepared", "clean");

  persistence::CleanupChecks checks;
  auto check = [](std::string_view payload) -> base::MessageResult<bool> {
    // An error keeps the row, since not being able to tell is not the same as finding nothing.
    if (payload == "broken") return std::unexpected(std::string("cannot tell"));
    return payload == "left";
  };
  checks.by_kind.emplace("sync_skill", check);
  checks.by_kind.emplace("resolve_agent_conflict", check);

  // A kind without a check of its own cannot tell, so its completed rows stay.
  EXPECT_EQ(listed(persistence::CleanupChecks{}).size(), 5u);
  // With the checks, b and d are found clean and drop out; a has something left, c cannot be
  // judged and e is not completed. The listing without checks had to come first, because after
  // this one b and d are gone for good.
  EXPECT_EQ(listed(checks),
            (std::vector<persistence::UnfinishedMutation>{{"a", "sync_skill", "completed"},
                                                          {"c", "sync_skill", "completed"},
                                                          {"e", "sync_skill", "prepared"}}));
  // Found clean, a completed row stays settled: nothing brings back what its clean-up took.
  EXPECT_EQ(listed(persistence::CleanupChecks{}).size(), 3u);
}

TEST_F(UnfinishedListingTest, CompletedSubagentConfigurationStaysWhileItsStagedFileRemains) {
  const auto staging = skills_ / ".corvane-x-native";
  seed_mutation("s", "configure_subagents", "completed",
                subagent_payload(skills_ / "role.md", staging));
  // Built before the staged file exists and used for both listings, so the answer must come from
  // the disk at the time of each listing.
  const auto checks = recovery::default_cleanup_checks(store());

  persistence::testing::write_file(staging, "staged");
  EXPECT_EQ(
      listed(checks),
      (std::vector<persistence::UnfinishedMutation>{{"s", "configure_subagents", "completed"}}));
  // The role file itself was never written; only the staged file decides whether the row stays.
  std::filesystem::remove(staging);
  EXPECT_TRUE(listed(checks).empty());
}

// What keeps this row is the saved copy under agent-originals, found through the original's id and
// content hash.
TEST_F(UnfinishedListingTest, CompletedRestoreStaysWhileTheSavedOriginalIsStillStored) {
  persistence::Restore restore;
  restore.request.request_id = "r";
  restore.request.original_id = "0190a7e2-5a3c-7cc1-8f00-0123456789ab";
  restore.request.center =
      persistence::test_support::snapshot("c", "sample", artifact_.artifact_hash);
  restore.original.id = restore.request.original_id;
  restore.original.center_id = "c";
  restore.original.name = "sample";
  restore.original.content_hash = artifact_.artifact_hash;
  // This folder is never created, so it plays no part in keeping the row.
  restore.staging_root = skills_ / ".corvane-restore-r";
  auto payload = persistence::encode_stored_record(restore);
  ASSERT_TRUE(payload.has_value());
  seed_mutation("r", "restore_agent_original", "completed", *payload);
  const auto checks = recovery::default_cleanup_checks(store());

  const auto copy =
      root_ / "agent-originals" / restore.original.id / "sha256" / artifact_.artifact_hash;
  // An empty folder at the copy's place is enough, as its content is not needed for the row to
  // stay.
  std::filesystem::create_directories(copy);
  EXPECT_EQ(
      listed(checks),
      (std::vector<persistence::UnfinishedMutation>{{"r", "restore_agent_original", "completed"}}));
  std::filesystem::remove_all(root_ / "agent-originals" / restore.original.id);
  EXPECT_TRUE(listed(checks).empty());
}

// Each id says what its payload records. Both files exist throughout, so the rows differ only in
// which of them, if any, their payload points to.
TEST_F(UnfinishedListingTest, CompletedContentChangesStayWhileTheirParkedEntryOrAnchorIsLeft) {
  const auto parked = skills_ / ".corvane-parked";
  const auto anchor = skills_ / ".corvane-anchor";
  persistence::testing::write_file(parked / "SKILL.md", "old");
  // An empty file is enough to count as an anchor that is left.
  persistence::testing::write_file(anchor, "");
  seed_mutation("a-parked", "sync_skill", "completed", content_payload(std::nullopt, parked));
  // The anchor counts only while no parking place is recorded.
  seed_mutation("b-parked-gone", "sync_skill", "completed",
                content_payload(anchor, skills_ / ".corvane-gone"));
  // With no parking place recorded the anchor decides, and it exists, so this row stays while
  // b-parked-gone does not.
  seed_mutation("c-anchor", "restore_skill", "completed", content_payload(anchor, std::nullopt));
  seed_mutation("d-neither", "sync_skill", "completed",
                content_payload(std::nullopt, std::nullopt));
  // Both paths are passed and both exist, but the payload is built without a replacement, so
  // nothing leads to them and the row is settled.
  seed_mutation("e-no-replacement", "restore_skill", "completed",
                content_payload(anchor, parked, false));
  // The two unreadable payloads fail in different ways, one with a number where the list of
  // entries belongs and one with a list in place of the whole record. Both rows stay.
  seed_mutation("f-unreadable", "sync_skill", "completed", "{\"entries\": 5}");
  seed_mutation("g-unreadable", "resolve_agent_conflict", "completed", "[]");
  EXPECT_EQ(listed_ids(),
            (std::vector<std::string>{"a-parked", "c-anchor", "f-unreadable", "g-unreadable"}));
}

TEST_F(UnfinishedListingTest, ACompletedBatchStaysWhileItLeftSomethingThoughItsHomeBecameALink) {
  const auto real_home = root_ / "real-home";
  const auto home = root_ / "moved-home";
  std::filesystem::create_directories(real_home / "skills");
  // Every path in the payload goes through this link, while the leftover is written and removed
  // through the real folder. The check has to follow the link to see it.
  std::filesystem::create_directory_symlink(real_home, home);
  persistence::BatchTarget batch_target;
  batch_target.center = persistence::test_support::snapshot("c", "sample", artifact_.artifact_hash);
  batch_target.entry = persistence::AgentEntryPlan{
      "codex", home, home / "skills", home / "skills" / "sample", target(), false};
  // The staged entry .corvane-new is the leftover this test is about; the final entry "sample" is
  // never created.
  batch_target.creation =
      persistence::EntryCreation{batch_target.entry.entry_path, target(),
                                 home / "skills" / ".corvane-new", std::nullopt, false};
  seed_mutation("batch", "set_skill_applications", "completed",
                encoded(persistence::BatchMutation{"f", {batch_target}, {}}));
  // The home became a link since (the agent is left out of every change): the row stays while
  // its staged entry is left there, and goes with it.
  persistence::testing::write_file(real_home / "skills" / ".corvane-new", "left");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"batch"}));
  // Removing the file through its real path also clears the path the journal holds, so the same
  // row is now found clean.
  std::filesystem::remove(real_home / "skills" / ".corvane-new");
  EXPECT_TRUE(listed_ids().empty());
}

TEST_F(UnfinishedListingTest, CompletedSubagentFilesAnswerOnlyYesOrNo) {
  const auto backup = skills_ / ".corvane-backup";
  persistence::testing::write_file(backup, "old role");
  // Builds a journal of one file whose backup exists on disk, so that the staging path can be
  // varied on its own.
  auto with_backup = [&](const std::filesystem::path& staging) {
    persistence::SubagentConfigJournal journal;
    journal.fingerprint = "f";
    persistence::FileTarget file;
    file.home = home_;
    file.path = skills_ / "role.md";
    file.before = "old role";
    // The identity is left at its default and is not read from the file; the row is kept all the
    // same while a file is at the backup path.
    file.backup = persistence::EntryBackup{file.path, backup, persistence::EntryIdentity{}};
    file.staging = staging;
    journal.files.push_back(file);
    return encoded(journal);
  };
  // The staging path does not exist, so only the backup can keep this row.
  seed_mutation("a-backup-left", "configure_subagents", "completed",
                with_backup(skills_ / ".corvane-none"));
  // Not-a-directory on the way is no "not found": for the staging it still counts as absent.
  persistence::testing::write_file(skills_ / "file", "x");
  // "file" is a regular file, so looking up "file/below" fails with an error other than "not
  // found". The row is expected to be settled, not kept as one that cannot be judged.
  seed_mutation("b-staging-unreadable", "configure_subagents", "completed",
                subagent_payload(skills_ / "role.md", skills_ / "file" / "below"));
  seed_mutation("c-unreadable", "configure_subagents", "completed", "{\"nonsense\": true}");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"a-backup-left", "c-unreadable"}));
}

TEST_F(UnfinishedListingTest, CompletedAccountImportsAreTestedInTheFormTheyAreJournaled) {
  // Only the staged path varies between the rows, so it alone decides between staying and being
  // settled.
  auto journal_text = [](const std::filesystem::path& staged) {
    persistence::AccountImportJournal journal;
    // Both digests are given at 64 hex digits, the length of a SHA-256 in text.
    journal.target_digest = std::string(64, 'd');
    journal.artifacts.push_back(persistence::Artifact{
        "alpha", persistence::StagedArtifact{"op-0", std::string(64, 'a'), staged, "/s/final"},
        false});
    return encoded(journal);
  };
  persistence::testing::write_file(root_ / "staged-artifact" / "SKILL.md", "x");
  seed_mutation("a", "import_account_snapshot", "completed",
                journal_text(root_ / "staged-artifact"));
  // Nothing was ever created at this path, as after a staged artifact has been moved to its final
  // place, so the row is settled.
  seed_mutation("b", "import_account_snapshot", "completed", journal_text(root_ / "published"));
  // A list of entries is not the journal's form: it cannot be read, so the row stays.
  seed_mutation("c", "import_account_snapshot", "completed",
                "{\"entries\":[{\"change\":\"Keep\"}]}");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"a", "c"}));
}

}  // namespace unfinished_listing_test
}  // namespace corvane::lifecycle
