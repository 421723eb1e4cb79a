/*
 * Checks how a parent folder and a name become a backup destination, and which of the two is
 * judged at which step. Joining them refuses a name that is not one safe folder name, but keeps
 * the parent as written, with its links and dot-dot. The exporter then receives the joined path
 * together with the list of managed folders and refuses a path that really ends up in one of them.
 * A destination therefore has to pass through both steps, first the join and then the export.
 */
#include "corvane/membership_sync/backup/backup_destination.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corvane/host_services/snapshot_directory/snapshot_exporter.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"

namespace corvane::membership_sync {
namespace backup_destination_test {

namespace fs = std::filesystem;

TEST(ResolveBackupDestination, RefusesNamesThatAreNotOneSafeFolderName) {
  // The last name is 256 bytes, one more than the longest accepted in the next test. Device names
  // count in lower case and with an extension too, as in con.txt. The z after \x01 is no hex
  // digit, so the escape ends there.
  const std::vector<std::string> names = {
      "a/b",  "/",      "backup/", "a\\b", "\\",      ".",    "..",
      "",     "trail ", "trail.",  "CON",  "con.txt", "COM1", "lpt9.log",
      ".git", ".GiT",   "a:b",     "a*b",  "a\x01z",  "a\"b", std::string(256, 'n'),
  };
  for (const std::string& name : names) {
    auto destination = resolve_backup_destination({"/home/u/Backups", name});
    ASSERT_FALSE(destination) << name;
    EXPECT_EQ(destination.error().kind(), SnapshotBackupError::Kind::BackupFolderInvalid);
    EXPECT_EQ(destination.error().code(), "snapshot_backup_folder_invalid");
  }
}

TEST(ResolveBackupDestination, JoinsTheParentAndTheNameAsGiven) {
  struct Case {
    std::string parent;
    std::string name;
    fs::path expected;
  };
  // Only a name that is exactly dot-dot is refused; "..backup" merely begins with it and is
  // accepted.
  const std::vector<Case> cases = {
      {"/home/u/Backups", "corvane-2024-05-01", "/home/u/Backups/corvane-2024-05-01"},
      {"/home/u/Backups/", "corvane-2024-05-01", "/home/u/Backups/corvane-2024-05-01"},
      {"/", "backup", "/backup"},
      {"/home/u/Backups", "备份 2024", "/home/u/Backups/备份 2024"},
      {"/home/u/Backups", "..backup", "/home/u/Backups/..backup"},
      {"/home/u/Backups", std::string(255, 'n'),
       fs::path("/home/u/Backups") / std::string(255, 'n')},
      // The parent is for the export to judge: links and ".." in it are kept here.
      {"/home/u/link/../Backups", "b", "/home/u/link/../Backups/b"},
  };
  for (const Case& c : cases) {
    auto destination = resolve_backup_destination({c.parent, c.name});
    ASSERT_TRUE(destination) << c.parent << " + " << c.name;
    // Compares the text of the paths. Comparing fs::path values goes by their elements and would
    // let a doubled slash after "/home/u/Backups/" pass.
    EXPECT_EQ(destination->native(), c.expected.native());
  }
}

class BackupDestinationExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a string it can change.
    std::string pattern = (fs::temp_directory_path() / "corvane-backup-dest-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Resolves links in the temporary folder's own path, which leaves the two made below as the
    // only ones in play.
    root_ = fs::canonical(pattern);
    fs::create_directories(data());
    fs::create_directories(agent_skills());
    fs::create_directories(root_ / "home" / "Backups");
    fs::create_directory_symlink(agent_skills(), root_ / "home" / "to-agent");
    fs::create_directory_symlink(data(), root_ / "home" / "to-data");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path data() const { return root_ / "data"; }
  fs::path agent_skills() const { return root_ / "home" / ".claude" / "skills"; }

  fs::path root_;
};

TEST_F(BackupDestinationExportTest, ADestinationReachingAManagedFolderThroughItsParentIsRefused) {
  const snapshot_format::SnapshotFiles files =
      snapshot_format::encode_snapshot(snapshot_format::AccountSnapshot{}).value();
  const std::vector<fs::path> managed = {data(), agent_skills()};
  const host_services::FolderSnapshotExporter exporter;
  struct Case {
    std::string name;
    fs::path parent;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"a link into an agent's skills folder", root_ / "home" / "to-agent", true},
      {"a link to the data folder", root_ / "home" / "to-data", true},
      {"dot-dot into an agent's folder", root_ / "home" / "Backups" / ".." / ".claude" / "skills",
       true},
      {"a plain folder", root_ / "home" / "Backups", false},
  };
  for (const Case& c : cases) {
    auto destination = resolve_backup_destination({c.parent.string(), "backup"});
    ASSERT_TRUE(destination) << c.name;
    auto receipt = exporter.export_snapshot(*destination, files, managed);
    if (c.refused) {
      ASSERT_FALSE(receipt) << c.name;
      EXPECT_EQ(receipt.error().kind(),
                host_services::SnapshotExportError::Kind::DestinationManaged)
          << c.name;
    } else {
      ASSERT_TRUE(receipt) << c.name << ": " << receipt.error().text();
      EXPECT_TRUE(fs::is_directory(*destination / "snapshot"));
    }
  }
  // The refused exports must not have left anything behind in the folders they reached.
  EXPECT_TRUE(fs::is_empty(agent_skills()));
  EXPECT_TRUE(fs::is_empty(data()));
}

}  // namespace backup_destination_test
}  // namespace corvane::membership_sync
