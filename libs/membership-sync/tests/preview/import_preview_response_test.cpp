// The public preview of a backup prepared on device B of the backup world.
#include "corvane/membership_sync/preview/import_preview_response.hpp"

#include <gtest/gtest.h>

#include "../backup/backup_world.hpp"

namespace corvane::membership_sync {
namespace import_preview_response_test {

TEST(ImportPreviewResponse, ListsEverySourceOfTheTargetWithItsProblemAndTheToken) {
  agents_testing::AgentTempFolder folder;
  backup_testing::BackupWorld world(folder.path());
  if (!world.ready()) GTEST_SKIP() << "the built-in agent extensions were not built";
  ASSERT_TRUE(export_backup_snapshot(world.a_ports(), {world.backups().string(), "from-a"}));
  auto prepared = read_backup_snapshot(world.b_ports(), world.backups() / "from-a", {});
  ASSERT_TRUE(prepared) << prepared.error().code();

  auto impact = build_import_preview_response(*prepared);
  ASSERT_TRUE(impact) << impact.error().text();
  EXPECT_EQ(impact->preview, prepared->preview);
  EXPECT_EQ(impact->confirmation, import_confirmation_of(*prepared).value());

  // One entry per source of the backup, in key order; the Git source, which no provider serves
  // on B, carries the code of its problem, the folder source none.
  ASSERT_EQ(impact->sources.size(), prepared->target.sources.size());
  ASSERT_EQ(impact->sources.size(), 2u);
  EXPECT_LT(impact->sources[0].source_key, impact->sources[1].source_key);
  std::size_t with_problem = 0;
  for (const SnapshotRestoreSource& source : impact->sources) {
    const auto& saved = prepared->target.sources.at(source.source_key).object;
    EXPECT_EQ(source.name, saved.name);
    EXPECT_EQ(source.locator, saved.locator);
    for (const SourceRestoreProblem& problem : prepared->preview.source_problems) {
      if (problem.source_key == source.source_key) {
        EXPECT_EQ(source.problem_code, problem.code);
        ++with_problem;
      }
    }
  }
  EXPECT_EQ(with_problem, 1u);
  EXPECT_EQ(prepared->preview.source_problems.size(), 1u);
}

}  // namespace import_preview_response_test
}  // namespace corvane::membership_sync
