#include "corvane/lifecycle/batches/batch_target_planning.hpp"

#include <gtest/gtest.h>

namespace corvane::lifecycle {
namespace batch_target_planning_test {

namespace fs = std::filesystem;

// Planners that name their objects after the index, as the lifecycle's do.
BatchTargetPlanners naming_planners() {
  // `plan_entry_creation` is left unset on purpose. Enabling then plans no creation, and the last
  // test assigns the planner itself to see the difference.
  BatchTargetPlanners planners;
  planners.plan_entry_backup =
      [](const fs::path& entry, const std::string& operation,
         std::uint64_t index) -> base::MessageResult<persistence::EntryBackup> {
    // For entry /h/b/pdf, operation "op" and index 1 this gives /h/b/.corvane-op-1-disabled. The
    // identity is a fixed value, since no such entry exists on disk.
    return persistence::EntryBackup{
        entry,
        entry.parent_path() / (".corvane-" + operation + "-" + std::to_string(index) + "-disabled"),
        persistence::EntryIdentity{1, 2, std::nullopt}};
  };
  planners.new_entry_replacement =
      [](const fs::path& entry, const fs::path& target, const std::string& operation,
         std::uint64_t index) -> base::MessageResult<persistence::Replacement> {
    persistence::Replacement replacement;
    replacement.entry = entry;
    replacement.target = target;
    // Has no suffix after the index, unlike the backup and creation names, so a path also tells
    // which planner made it.
    replacement.staging =
        entry.parent_path() / (".corvane-" + operation + "-" + std::to_string(index));
    return replacement;
  };
  return planners;
}

ApplicationTarget target(persistence::ApplicationPlanKind kind, bool remove_entry,
                         const std::string& agent) {
  ApplicationTarget t;
  t.entry.agent_id = agent;
  t.entry.entry_path = "/h/" + agent + "/pdf";
  t.entry.target_path = "/store/content/sha256/h";
  t.plan = persistence::ApplicationPlan{kind, remove_entry};
  // Adoption details are set for this kind alone, so the other kinds show that planning works
  // without them.
  if (kind == persistence::ApplicationPlanKind::adopt_same_content)
    t.adoption = persistence::SameContentAdoption{"{}", "v2-h"};
  return t;
}

TEST(BatchTargetPlanning, EveryTargetConsumesAnIndex) {
  // Enable takes index 0, disable 1 and adopt 2, which leaves 3 as the next. Enable uses up its
  // index although no planner runs for it, so a target's index equals its position in the batch.
  BatchTargetContext context{"op", 0};
  const persistence::CenterSnapshot center{"c1", persistence::ContentKind::skill, "pdf", "h",
                                           std::nullopt};
  const auto planners = naming_planners();
  auto enable = plan_batch_target(context, planners, center,
                                  target(persistence::ApplicationPlanKind::enable, false, "a"));
  auto disable = plan_batch_target(context, planners, center,
                                   target(persistence::ApplicationPlanKind::disable, true, "b"));
  auto adopt =
      plan_batch_target(context, planners, center,
                        target(persistence::ApplicationPlanKind::adopt_same_content, false, "c"));
  // The checks below dereference all three results, so the test must stop here if one failed.
  ASSERT_TRUE(enable && disable && adopt);
  EXPECT_FALSE(enable->backup || enable->replacement);
  EXPECT_EQ(disable->backup->backup, fs::path("/h/b/.corvane-op-1-disabled"));
  EXPECT_FALSE(disable->replacement);
  // Adopting goes through the replacement planner: the user's identical folder is to be swapped
  // for a link, so a staging path is planned and the adoption details are copied along.
  EXPECT_EQ(adopt->replacement->staging, fs::path("/h/c/.corvane-op-2"));
  ASSERT_TRUE(adopt->adoption.has_value());
  EXPECT_EQ(adopt->adoption->content_hash, "v2-h");
  EXPECT_FALSE(adopt->created_identity || adopt->creation);
  EXPECT_EQ(adopt->center, center);
  EXPECT_EQ(context.next_index, 3u);
}

TEST(BatchTargetPlanning, DisablingWithoutRemovalPlansNoBackupAndPlannerErrorsPassThrough) {
  BatchTargetContext context{"op", 0};
  const persistence::CenterSnapshot center{"c1", persistence::ContentKind::skill, "pdf", "h",
                                           std::nullopt};
  auto planners = naming_planners();
  // With the removal flag false the entry stays where it is, so there is nothing to back up and
  // planning succeeds with both parts empty.
  auto kept = plan_batch_target(context, planners, center,
                                target(persistence::ApplicationPlanKind::disable, false, "a"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(kept->backup || kept->replacement);
  // Swapped in after the first call, so just the retarget meets the failing planner. Its error
  // text must arrive unaltered, since the caller compares it.
  planners.new_entry_replacement =
      [](const fs::path&, const fs::path&, const std::string&,
         std::uint64_t) -> base::MessageResult<persistence::Replacement> {
    return std::unexpected(std::string("application_recovery_required"));
  };
  EXPECT_EQ(
      plan_batch_target(context, planners, center,
                        target(persistence::ApplicationPlanKind::retarget_managed, false, "b"))
          .error(),
      "application_recovery_required");
}

TEST(BatchTargetPlanning, EnablingAndRepairingStageACreationWhenAPlannerIsGiven) {
  BatchTargetContext context{"op", 0};
  const persistence::CenterSnapshot center{"c1", persistence::ContentKind::skill, "pdf", "h",
                                           std::nullopt};
  auto planners = naming_planners();
  // Takes index 0 before the creation planner exists. The context is kept, so the repair after it
  // gets index 1, hence ".corvane-op-1-created".
  auto without = plan_batch_target(context, planners, center,
                                   target(persistence::ApplicationPlanKind::enable, false, "a"));
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->creation);
  planners.plan_entry_creation =
      [](const fs::path& entry, const fs::path& target_path, const std::string& operation,
         std::uint64_t index) -> base::MessageResult<persistence::EntryCreation> {
    return persistence::EntryCreation{
        entry, target_path,
        entry.parent_path() / (".corvane-" + operation + "-" + std::to_string(index) + "-created"),
        std::nullopt, false};
  };
  auto repair =
      plan_batch_target(context, planners, center,
                        target(persistence::ApplicationPlanKind::repair_missing, false, "b"));
  // The creation planner is set by now, yet a noop must not call it: the plan kind decides, not
  // the presence of a planner.
  auto noop = plan_batch_target(context, planners, center,
                                target(persistence::ApplicationPlanKind::noop, false, "c"));
  ASSERT_TRUE(repair && noop);
  ASSERT_TRUE(repair->creation.has_value());
  EXPECT_EQ(repair->creation->staging, fs::path("/h/b/.corvane-op-1-created"));
  EXPECT_EQ(repair->creation->target, fs::path("/store/content/sha256/h"));
  // A staged creation stands alone. The created identity stays empty at this point because
  // planning has made no link yet.
  EXPECT_FALSE(repair->created_identity || repair->backup || repair->replacement);
  EXPECT_FALSE(noop->creation);
}

}  // namespace batch_target_planning_test
}  // namespace corvane::lifecycle
