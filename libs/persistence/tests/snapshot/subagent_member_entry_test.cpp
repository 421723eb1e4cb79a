/*
 * Checks how a member key and an agent name are resolved against a list of planned entries, giving
 * either the path of the entry as text or an error code. The fixture makes a private temporary
 * directory with an artifact and a skills folder, and its helper turns a key, agent, entry name
 * and change into one planned entry below them.
 */
#include "corvane/persistence/snapshot/subagent_member_entry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::persistence {
namespace subagent_member_entry_test {

namespace fs = std::filesystem;

class SubagentMemberEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::make_private_temp_directory(fs::temp_directory_path(), "corvane-member-");
    ASSERT_TRUE(made.has_value());
    dir_ = *made;
    fs::create_directories(dir_ / "artifact");
    fs::create_directories(dir_ / "skills");
  }
  void TearDown() override { (void)platform::remove_tree(dir_); }

  // Every target points at the same artifact directory and carries the same hash, so cases differ
  // only in key, agent, entry name and change.
  EntryTarget target(std::string key, std::string agent, std::string entry, EntryChange change) {
    AgentEntryPlan plan{std::move(agent),  dir_, dir_ / "skills", dir_ / "skills" / entry,
                        dir_ / "artifact", false};
    return EntryTarget{std::move(key), std::move(plan), "h", std::move(change), std::nullopt};
  }

  fs::path dir_;
};

TEST_F(SubagentMemberEntryTest, FindsTheMembersEntryForTheAgent) {
  // Only "kept" exists on disk. "stale" is marked keep as well but has no link, so it fails; "new"
  // is absent too and still resolves, because it is yet to be created.
  fs::create_directory_symlink(dir_ / "artifact", dir_ / "skills/kept");
  const std::vector<EntryTarget> targets = {
      target("review", "claude", "removed", EntryChange::remove(std::nullopt)),
      target("review", "codex", "other-agent", EntryChange::create(EntryCreation{})),
      target("review", "claude", "kept", EntryChange::keep(EntryIdentity{})),
      target("review", "claude", "later", EntryChange::create(EntryCreation{})),
      target("writing", "claude", "stale", EntryChange::keep(EntryIdentity{})),
      target("notes", "claude", "new", EntryChange::create(EntryCreation{})),
      target("bad", "claude", "\xff", EntryChange::create(EntryCreation{})),
  };
  struct Case {
    const char* member;
    std::string expected;
  };
  const Case cases[] = {
      // Removed and other agents' entries are skipped; the first match decides.
      {"review", (dir_ / "skills/kept").string()},
      // A kept entry must still be a link to its target.
      {"writing", "error subagent_dependencies_not_enabled"},
      {"notes", (dir_ / "skills/new").string()},
      {"missing", "error subagent_dependencies_not_enabled"},
      {"bad", "error subagent_member_unavailable"},
  };
  for (const Case& c : cases) {
    auto found = resolve_subagent_member_entry(c.member, targets, "claude");
    EXPECT_EQ(found ? *found : "error " + found.error(), c.expected) << c.member;
  }
}

TEST_F(SubagentMemberEntryTest, AnEntryBeingRemovedIsNoEntry) {
  const std::vector<EntryTarget> targets = {
      target("review", "claude", "gone", EntryChange::remove(std::nullopt))};
  // With a removed entry as the sole match, the answer equals the one for an unknown key.
  auto found = resolve_subagent_member_entry("review", targets, "claude");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), "subagent_dependencies_not_enabled");
}

}  // namespace subagent_member_entry_test
}  // namespace corvane::persistence
