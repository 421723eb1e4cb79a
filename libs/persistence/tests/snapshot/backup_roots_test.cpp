/*
 * Checks which folders `collect_backup_roots` lists for a store: the store folder itself, plus the
 * parent folders of managed entry paths and of the native files named in subagent installations.
 * The fixture fills a store with two skills and a subagent, the tests add rows that refer to them,
 * and the result is compared as a sorted list without duplicates. A stored value that yields no
 * folder makes the whole listing fail.
 */
#include "corvane/persistence/snapshot/backup_roots.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture_fixture.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/persistence/records/subagent_installation.hpp"

namespace corvane::persistence {
namespace backup_roots_test {

namespace fs = std::filesystem;
using Kind = SnapshotCaptureError::Kind;

class BackupRootsTest : public test_support::CaptureStoreTest {
 protected:
  // Overriding SetUp replaces the base version, so it is called explicitly, and first, before the
  // store is filled.
  void SetUp() override {
    CaptureStoreTest::SetUp();
    add_skill("center-a", "A", "a", "v2-" + std::string(64, 'a'));
    add_skill("center-b", "B", "b", "v2-" + std::string(64, 'b'));
    run("INSERT INTO subagents VALUES('subagent-1', 'S', 's', 'd', 'p', 1)");
  }

  // Only the path varies the roots: the fixed `/t` column appears in none of the expected lists.
  void add_entry(const std::string& agent, const std::string& name, const std::string& center,
                 const std::string& path) {
    run("INSERT INTO managed_entries VALUES('" + agent + "', '" + name + "', '" + center + "', '" +
        path + "', '/t', 'h', NULL)");
  }

  // The text comes from the real record encoder and is bound as a parameter, so the listing reads
  // what the store would hold. A failed ASSERT leaves just this helper, not the calling test.
  void add_installation(const std::string& agent, const std::vector<std::string>& paths) {
    content_contracts::SubagentInstallation installation{"subagent-1", agent, 1, "/home/u", {}};
    for (const auto& path : paths) {
      installation.files.push_back(
          {path, content_contracts::NativeConfigContent::whole_text("role")});
    }
    auto text = encode_stored_record(installation);
    ASSERT_TRUE(text.has_value());
    auto connection = raw_connection();
    ASSERT_TRUE(connection
                    .execute("INSERT INTO subagent_installations VALUES('subagent-1', ?1, ?2)",
                             agent, *text)
                    .has_value());
  }

  std::vector<fs::path> roots() {
    auto listed = collect_backup_roots(store());
    EXPECT_TRUE(listed.has_value()) << (listed ? "" : listed.error().code());
    return listed.value_or(std::vector<fs::path>{});
  }
};

TEST_F(BackupRootsTest, WithNothingManagedTheStoreFolderIsTheOnlyRoot) {
  EXPECT_EQ(roots(), std::vector<fs::path>{root_});
}

TEST_F(BackupRootsTest, EntryAndNativeFileFoldersAreListedOnceInOrder) {
  add_entry("codex", "a", "center-a", "/home/u/.codex/skills/a");
  add_entry("claude", "b", "center-b", "/home/u/.codex/skills/b");
  // Another spelling of a folder is another root: paths compare as stored.
  add_entry("claude", "a", "center-a", "/home/u/.Codex/skills/a");
  // Five stored paths give three folders. Two entries and `agent.toml` share
  // `/home/u/.codex/skills`, which is listed once even though agents and tables differ.
  add_installation("codex", {"/home/u/.codex/skills/agent.toml", "/home/u/.codex/agents/s.md"});
  std::vector<fs::path> expected = {root_, "/home/u/.Codex/skills", "/home/u/.codex/agents",
                                    "/home/u/.codex/skills"};
  // Where the store folder sorts depends on its path at run time, so the expected list is sorted
  // here and not written in order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(roots(), expected);
}

TEST_F(BackupRootsTest, StoredValuesTheListingCannotUseFailIt) {
  struct Case {
    const char* name;
    std::string sql;
  };
  // The first path, `a`, has no parent folder, the second is a blob and not text, and the third
  // row's record is not JSON.
  const Case cases[] = {
      {"EntryWithoutParent",
       "INSERT INTO managed_entries VALUES('codex', 'a', 'center-a', 'a', '/t', 'h', NULL)"},
      {"EntryThatIsNoText",
       "INSERT INTO managed_entries VALUES('codex', 'a', 'center-a', X'00', '/t', 'h', NULL)"},
      {"InstallationThatIsNoRecord",
       "INSERT INTO subagent_installations VALUES('subagent-1', 'codex', 'not json')"},
  };
  for (const Case& c : cases) {
    // Clears the rows of the previous case, so a failure can come only from the statement run
    // next.
    run("DELETE FROM managed_entries; DELETE FROM subagent_installations;");
    run(c.sql);
    auto listed = collect_backup_roots(store());
    ASSERT_FALSE(listed.has_value()) << c.name;
    EXPECT_EQ(listed.error().kind, Kind::Failed) << c.name;
  }
}

}  // namespace backup_roots_test
}  // namespace corvane::persistence
