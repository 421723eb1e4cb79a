// Backups in a folder through a real runtime: the library exported and read back over the ports
// the runtime assembled, the page's view of a backup, and an exit that no backup outlasts.
#include <gtest/gtest.h>

#include "../support/runtime_world.hpp"
#include "corvane/bootstrap/backup_preview.hpp"

namespace corvane::bootstrap {
namespace backup_operations_test {

using testing::RuntimeWorld;
namespace fs = std::filesystem;
namespace ms = membership_sync;

// Drives export, preview and import of a backup folder through the runtime's facade, over a
// library of two skills put in before the runtime is built. The export names a parent folder and a
// new name apart, and the preview takes the joined path of what was written. The prepared import
// that comes back feeds backup_restore_impact, which turns it into the page's view. One test fills
// such an import by hand to control its sources, and the last closes the runtime before it asks
// for anything.
class BackupOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.add_skill("center-pdf", "pdf");
    world_.add_skill("center-review", "review");
    auto built = world_.build();
    ASSERT_TRUE(built.has_value()) << built.error().code();
    runtime_ = std::move(*built);
    // A sibling of the home, so an exported folder does not land inside the home the agents'
    // entries are made in. It is created up front because the request names this parent and the
    // new folder's name separately.
    backups_ = world_.home().parent_path() / "backups";
    fs::create_directories(backups_);
  }

  RuntimeWorld world_;
  std::shared_ptr<DesktopRuntime> runtime_;
  fs::path backups_;
};

TEST_F(BackupOperations, ALibraryExportedReadsBackAsTheLibraryItIs) {
  std::vector<ms::BackupProgress> steps;
  auto receipt = runtime_->export_account_backup(
      {backups_.string(), "monday"}, [&](const ms::BackupProgress& p) { steps.push_back(p); });
  ASSERT_TRUE(receipt.has_value()) << receipt.error().code();
  EXPECT_GT(receipt->files, 0u);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().done, steps.back().total) << "the last step counted is complete";

  // The export was given the parent and "monday" apart; the preview reads the joined folder. No
  // skill changes between the two calls, so the comparison has to come out empty and both digests
  // equal.
  auto prepared = runtime_->preview_account_backup((backups_ / "monday").string(), {});
  ASSERT_TRUE(prepared.has_value()) << prepared.error().code();
  EXPECT_TRUE(prepared->preview.changes.empty()) << "the backup is the library here";
  EXPECT_EQ(prepared->preview.local_digest, prepared->preview.target_digest);
  EXPECT_EQ(prepared->target.skills.size(), 2u);

  auto impact = backup_restore_impact(*prepared);
  ASSERT_TRUE(impact.has_value()) << impact.error().code();
  // The confirmation is computed from the prepared import alone, so working it out a second time
  // here has to give the value the view carries.
  EXPECT_EQ(impact->confirmation, *ms::import_confirmation_of(*prepared));
  EXPECT_EQ(impact->preview, prepared->preview);
  for (const auto& shown : impact->sources) EXPECT_NE(shown.name, "Built-in Skills");

  // Nothing was changed, and a second folder of the same name is refused.
  auto again = runtime_->export_account_backup({backups_.string(), "monday"});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), "snapshot_export_destination_exists");
  // Besides its code the error keeps the typed backup alternative, so a caller can tell a backup
  // failure by kind.
  EXPECT_NE(again.error().get_if<ServiceError::SnapshotBackup>(), nullptr);
}

TEST_F(BackupOperations, TheViewListsTheUsersSourcesInKeyOrderWithTheirProblems) {
  ms::PreparedSnapshotImport prepared;
  const auto source = [](std::string name) {
    snapshot_format::PortableSource portable;
    portable.object.provider_id = "local-directory";
    portable.object.name = std::move(name);
    portable.object.configuration_version = 1;
    portable.object.locator.value = content_contracts::PortableLocator::HomeRelative{"skills"};
    return portable;
  };
  // Added as b, a, c and then 0, so an answer of a, b, c shows key order and not the order of
  // adding. The built-in source gets the key that sorts first: were it listed, it would take index
  // 0 and push "own" to index 1.
  prepared.target.sources.emplace("source-b", source("team"));
  prepared.target.sources.emplace("source-a", source("own"));
  prepared.target.sources.emplace("source-c", source("shared"));
  auto builtin = source("Built-in Skills");
  builtin.object.provider_id = "bundled-skills";
  prepared.target.sources.emplace("source-0", builtin);
  // The problems come in another order than the sources, c before b, so each has to be matched by
  // its source key and not by its position. Source a has none and must show an empty code.
  prepared.preview.source_problems = {{"source-c", "local-directory", "provider_not_found"},
                                      {"source-b", "local-directory", "source_path_missing"}};

  auto impact = backup_restore_impact(prepared);
  ASSERT_TRUE(impact.has_value()) << impact.error().code();
  // Four sources went in and three come out; the one of the bundled-skills provider is dropped.
  ASSERT_EQ(impact->sources.size(), 3u);
  EXPECT_EQ(impact->sources[0].source_key, "source-a");
  EXPECT_EQ(impact->sources[0].name, "own");
  EXPECT_EQ(impact->sources[0].problem_code, std::nullopt);
  EXPECT_EQ(impact->sources[1].source_key, "source-b");
  EXPECT_EQ(impact->sources[1].problem_code, "source_path_missing");
  EXPECT_EQ(impact->sources[2].problem_code, "provider_not_found");
  EXPECT_EQ(impact->sources[2].locator, prepared.target.sources.at("source-c").object.locator);
  EXPECT_EQ(impact->confirmation.size(), 64u);
}

TEST_F(BackupOperations, WhileTheApplicationClosesNoBackupStarts) {
  runtime_->begin_shutdown();
  auto exported = runtime_->export_account_backup({backups_.string(), "late"});
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error().code(), "runtime_closing");
  // The refusal comes before the destination folder is made, so nothing is left on disk.
  EXPECT_FALSE(fs::exists(backups_ / "late"));
  // This folder itself holds no backup, yet the answer is the closing code and no complaint about
  // its content.
  auto previewed = runtime_->preview_account_backup(backups_.string(), {});
  ASSERT_FALSE(previewed.has_value());
  EXPECT_EQ(previewed.error().code(), "runtime_closing");
  // Neither the folder nor the made-up confirmation of 64 zeros decides the answer here; closing
  // does.
  auto imported =
      runtime_->import_account_backup({backups_.string(),
                                       {},
                                       std::string(64, '0'),
                                       {ms::SnapshotBackupProtectionChoice::DirectOverwrite{}}});
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error().code(), "runtime_closing");
}

}  // namespace backup_operations_test
}  // namespace corvane::bootstrap
