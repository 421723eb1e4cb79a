/*
 * Checks which journal rows are reported as unfinished and under which recovery status. Prepared
 * rows are listed, committed ones depend on their kind, and a completed row is listed only while a
 * cleanup check finds leftovers or cannot tell. The later tests use the default checks with real
 * files to show that a row leaves or joins the list as those files go or come.
 */
#include "corvane/persistence/journal/unfinished_listing.hpp"

#include <gtest/gtest.h>

#include "../lifecycle/recovery/recovery_test_support.hpp"
#include "corvane/persistence/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/persistence/records/agent_original_restore_journal.hpp"

namespace corvane::persistence {
namespace {

class UnfinishedListingTest : public test_support::RecoveryTest {
 protected:
  std::vector<UnfinishedMutation> listed(const CleanupChecks& checks) {
    auto rows = list_unfinished_mutations_port(store(), checks);
    EXPECT_TRUE(rows.has_value()) << rows.error();
    // Falls back to an empty list after a failed read, so the test reports the mismatch instead of
    // ending on a bad access.
    return rows.value_or(std::vector<UnfinishedMutation>{});
  }
};

// Only ingest and remove_managed have names of their own while unfinished. Others, even an unknown
// kind, get "incomplete_mutation", and the completed cases read "incomplete_mutation_cleanup".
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
    EXPECT_EQ(mutation_recovery_status(c.kind, c.state), c.status) << c.kind << " " << c.state;
  }
}

// Rows are seeded out of order, so the a, b, d result shows the sorting. "committed" leaves a
// removal unfinished but ends an ingest, which is why "a" is listed and "f" is not.
TEST_F(UnfinishedListingTest, ListsUnfinishedRowsInIdOrderAndNeverFinishedOnes) {
  seed_mutation("d", "ingest", "prepared");
  seed_mutation("a", "remove_managed", "committed");
  seed_mutation("c", "sync_skill", "rolled_back");
  seed_mutation("b", "enable_skill", "prepared");
  seed_mutation("e", "remove_managed", "completed");
  seed_mutation("f", "ingest", "committed");

  EXPECT_EQ(listed(CleanupChecks{}),
            (std::vector<UnfinishedMutation>{{"a", "remove_managed", "committed"},
                                             {"b", "enable_skill", "prepared"},
                                             {"d", "ingest", "prepared"}}));
}

TEST_F(UnfinishedListingTest, CompletedRowsAskTheirKindsCheckAndStayWhenItFails) {
  seed_mutation("a", "sync_skill", "completed", "left");
  seed_mutation("b", "sync_skill", "completed", "clean");
  seed_mutation("c", "sync_skill", "completed", "broken");
  // The journal's own rule would keep this unreadable payload; the kind's check says clean.
  seed_mutation("d", "resolve_agent_conflict", "completed", "clean");
  // Its payload would count as clean, but the row is only prepared and so is listed whatever a
  // check would say.
  seed_mutation("e", "sync_skill", "prepared", "clean");

  CleanupChecks checks;
  // True means that something is left behind, and an error means that this cannot be known. Both
  // keep the row: "a" stays for the first reason and "c" for the second, while "b" and "d" drop
  // out.
  auto check = [](std::string_view payload) -> MessageResult<bool> {
    if (payload == "broken") return std::unexpected(std::string("cannot tell"));
    return payload == "left";
  };
  checks.by_kind.emplace("sync_skill", check);
  checks.by_kind.emplace("resolve_agent_conflict", check);

  EXPECT_EQ(listed(checks), (std::vector<UnfinishedMutation>{{"a", "sync_skill", "completed"},
                                                             {"c", "sync_skill", "completed"},
                                                             {"e", "sync_skill", "prepared"}}));
  // Without a check of its own a kind falls back to the journal's rules.
  EXPECT_EQ(listed(CleanupChecks{}).size(), 5u);
}

TEST_F(UnfinishedListingTest, CompletedSubagentConfigurationStaysWhileItsStagedFileRemains) {
  const auto staging = skills_ / ".corvane-x-native";
  seed_mutation("s", "configure_subagents", "completed",
                subagent_payload(skills_ / "role.md", staging));
  // Built once and used for both listings below, so the check has to look at the disk each time
  // and not remember its first answer.
  const auto checks = recovery::default_cleanup_checks(store());

  testing::write_file(staging, "staged");
  EXPECT_EQ(listed(checks),
            (std::vector<UnfinishedMutation>{{"s", "configure_subagents", "completed"}}));
  std::filesystem::remove(staging);
  EXPECT_TRUE(listed(checks).empty());
}

TEST_F(UnfinishedListingTest, CompletedRestoreStaysWhileTheSavedOriginalIsStillStored) {
  Restore restore;
  restore.request.request_id = "r";
  restore.request.original_id = "0190a7e2-5a3c-7cc1-8f00-0123456789ab";
  // Carries the same hash as the saved original, as one artifact stands behind both.
  restore.request.center = test_support::snapshot("c", "sample", artifact_.artifact_hash);
  restore.original.id = restore.request.original_id;
  restore.original.center_id = "c";
  restore.original.name = "sample";
  restore.original.content_hash = artifact_.artifact_hash;
  // Never created here, so a leftover staging folder cannot be what keeps the row.
  restore.staging_root = skills_ / ".corvane-restore-r";
  // Uses the journal's own encoder, so the check reads a payload in the form that a real restore
  // stores.
  auto payload = encode_stored_record(restore);
  ASSERT_TRUE(payload.has_value());
  seed_mutation("r", "restore_agent_original", "completed", *payload);
  const auto checks = recovery::default_cleanup_checks(store());

  EXPECT_TRUE(listed(checks).empty());
  // The saved copy is looked for under the original's id and then its content hash, so both must
  // match the payload. An empty folder at that place is enough to count as still stored.
  const auto copy =
      root_ / "agent-originals" / restore.original.id / "sha256" / artifact_.artifact_hash;
  std::filesystem::create_directories(copy);
  EXPECT_EQ(listed(checks),
            (std::vector<UnfinishedMutation>{{"r", "restore_agent_original", "completed"}}));
}

}  // namespace
}  // namespace corvane::persistence
