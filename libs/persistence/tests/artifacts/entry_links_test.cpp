/*
 * Follows an agent's entry from choosing its root folder to linking, comparing, removing and
 * adopting it, on real folders under a temporary home. The root is checked and created first, then
 * an entry in it becomes a link to an artifact folder in the store. Much of what is tested rests
 * on looking at a link itself and not at its target, so dangling links, links used as parents and
 * paths with a trailing slash come up repeatedly. The adoption test also compares a copied folder
 * with the stored artifact it came from.
 */
#include "corvane/persistence/artifacts/entry_links.hpp"

#include <gtest/gtest.h>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"

namespace corvane::persistence {
namespace entry_links_test {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class EntryLinks : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path() / "home"; }
  TempDir dir_;
};

TEST_F(EntryLinks, AgentRootValidationCases) {
  fs::create_directories(home());
  write_file(home() / "file", "x");
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directory_symlink(dir_.path() / "elsewhere", home() / "link");
  struct Case {
    fs::path home;
    fs::path root;
    std::string error;  // empty: valid
  };
  // Missing folders are fine, even a missing home, but what exists on the way must be a real
  // folder. A ".." is refused wherever it leads: `home/missing/../x` would still be inside the
  // home. `home/link/skills` lies under the home by its text, yet passes through a link.
  const std::vector<Case> cases = {
      {home(), home(), ""},
      {home(), home() / "missing/.claude/skills", ""},
      {home(), home() / ".." / "x", "Agent root contains an unsafe path component"},
      {home(), home() / "missing" / ".." / "x", "Agent root contains an unsafe path component"},
      {home(), dir_.path() / "elsewhere", "Agent root is outside the configured home"},
      {"relative", home(), "Agent home and root must be absolute paths"},
      {home(), home() / "link" / "skills", "Agent root is a symbolic link or junction"},
      {home(), home() / "file" / "skills", "Agent root is not a directory"},
      {home() / "link", home() / "link" / "skills", "Agent home is a symbolic link or junction"},
      {home() / "file", home() / "file", "Agent home is not a directory"},
      {dir_.path() / "no-home", dir_.path() / "no-home/a/b", ""},
  };
  for (const auto& c : cases) {
    auto checked = validate_agent_root(c.home, c.root);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.root << ": " << (checked ? "" : checked.error());
    } else {
      ASSERT_FALSE(checked) << c.root;
      EXPECT_EQ(checked.error(), c.error) << c.root;
    }
  }
}

TEST_F(EntryLinks, PrepareCreatesAMissingHomeAndRootOneFolderAtATime) {
  const fs::path root = home() / ".claude" / "skills";
  ASSERT_TRUE(prepare_agent_root(home(), root));
  EXPECT_TRUE(fs::is_directory(root));
  // Preparing a root that already exists succeeds and can be repeated.
  ASSERT_TRUE(prepare_agent_root(home(), root));

  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directory_symlink(dir_.path() / "elsewhere", home() / ".codex");
  EXPECT_EQ(prepare_agent_root(home(), home() / ".codex" / "skills").error(),
            "Agent root is a symbolic link or junction");
  // The link has to be noticed before anything is created below it, otherwise `skills` would
  // appear in the folder it points to.
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere" / "skills"));
}

TEST_F(EntryLinks, CreateLinkPointsIntoTheStoreAndRefusesOccupiedOrOddPaths) {
  const fs::path artifact = dir_.path() / "content/sha256/h";
  write_file(artifact / "SKILL.md", "x");
  const fs::path entry = home() / "skills" / "sample";
  // Neither the home nor `skills` exists yet, so making the link also creates its parent folders.
  ASSERT_TRUE(create_entry_link(artifact, entry));
  EXPECT_EQ(entry_links_to(entry, artifact), true);
  EXPECT_EQ(entry_links_to(entry, dir_.path() / "content/sha256/other"), false);
  // An absent entry is a plain "no", not an error. The same goes for a real folder at the end of
  // this test.
  EXPECT_EQ(entry_links_to(home() / "skills" / "missing", artifact), false);
  EXPECT_EQ(create_entry_link(artifact, entry).error(), "Agent entry destination already exists");

  // An ordinary existence check follows the link and would report nothing here. The name is taken
  // all the same, so the entry must be looked up without following it.
  fs::create_directory_symlink(dir_.path() / "gone", home() / "skills" / "dangling");
  EXPECT_EQ(create_entry_link(artifact, home() / "skills" / "dangling").error(),
            "Agent entry destination already exists");
  EXPECT_TRUE(entry_path_present(home() / "skills" / "dangling"));
  EXPECT_FALSE(entry_path_present(home() / "skills" / "nothing"));

  EXPECT_EQ(create_entry_link(dir_.path() / "content/sha256/none", home() / "skills" / "x").error(),
            "No such file or directory");
  // `entry` leads to a real artifact folder but is itself a link, and the artifact path must be
  // the folder itself.
  EXPECT_EQ(create_entry_link(entry, home() / "skills" / "y").error(),
            "center Artifact is not an ordinary directory");
  fs::create_directory(home() / "skills" / "plain");
  EXPECT_EQ(entry_links_to(home() / "skills" / "plain", artifact), false);
}

// A path written with a trailing separator names the same entry: the link is made at that name,
// no empty folder is made in its place, and an artifact path that is itself a link, or an entry
// that is a dangling link, is seen as such rather than through the link.
TEST_F(EntryLinks, CreateLinkTakesAPathWithATrailingSeparatorForTheSameEntry) {
  const fs::path artifact = dir_.path() / "content/sha256/h";
  write_file(artifact / "SKILL.md", "x");
  const fs::path entry = home() / "skills" / "sample";
  auto made = create_entry_link(artifact.string() + "/", entry.string() + "/");
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(fs::is_symlink(entry));
  EXPECT_EQ(entry_links_to(entry, artifact), true);
  // Read back through the same spelling, the entry is still the link, never its target.
  EXPECT_EQ(entry_links_to(entry.string() + "/", artifact), true);
  // With a trailing slash the system resolves a final link to its target. If that happened here,
  // the artifact would be compared with itself and found equal.
  EXPECT_EQ(trees_equal(entry.string() + "/", artifact), false);
  EXPECT_EQ(trees_equal(artifact, entry.string() + "//"), false);

  fs::create_directory_symlink(artifact, dir_.path() / "content/sha256/linked");
  EXPECT_EQ(create_entry_link(dir_.path().string() + "/content/sha256/linked/",
                              home() / "skills" / "other")
                .error(),
            "center Artifact is not an ordinary directory");
  fs::create_directory_symlink(dir_.path() / "gone", home() / "skills" / "dangling");
  EXPECT_EQ(create_entry_link(artifact, home().string() + "/skills/dangling/").error(),
            "Agent entry destination already exists");
  EXPECT_TRUE(fs::is_symlink(home() / "skills" / "dangling"));
  EXPECT_TRUE(entry_path_present(home().string() + "/skills/dangling/"));
  // The refused call left nothing behind at the destination.
  EXPECT_FALSE(fs::exists(home() / "skills" / "other"));
}

TEST_F(EntryLinks, RemovingALinkNeverFollowsIt) {
  const fs::path artifact = dir_.path() / "content/sha256/h";
  write_file(artifact / "SKILL.md", "keep me");
  const fs::path entry = home() / "skills" / "sample";
  ASSERT_TRUE(create_entry_link(artifact, entry));
  ASSERT_TRUE(remove_entry_path(entry));
  EXPECT_FALSE(entry_path_present(entry));
  EXPECT_EQ(read_file(artifact / "SKILL.md"), "keep me");
  // Removing an entry that is already gone succeeds, so the removal can be repeated.
  EXPECT_TRUE(remove_entry_path(entry));

  // A real folder holding a link: the folder goes, the link's target stays.
  write_file(home() / "skills" / "folder" / "a", "1");
  // Removing the folder has to delete this inner link as a link. Descending through it would empty
  // the artifact.
  fs::create_directory_symlink(artifact, home() / "skills" / "folder" / "inner");
  ASSERT_TRUE(remove_entry_path(home() / "skills" / "folder"));
  EXPECT_FALSE(fs::exists(home() / "skills" / "folder"));
  EXPECT_EQ(read_file(artifact / "SKILL.md"), "keep me");
}

TEST_F(EntryLinks, TreesCompareByNamesKindsAndBytes) {
  const fs::path a = dir_.path() / "a", b = dir_.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  EXPECT_EQ(trees_equal(a, b), true);
  write_file(a / "dir/file", "same");
  write_file(b / "dir/file", "same");
  EXPECT_EQ(trees_equal(a, b), true);
  // Two plain files can be compared as well as two folders.
  EXPECT_EQ(trees_equal(a / "dir/file", b / "dir/file"), true);
  EXPECT_EQ(trees_equal(a, dir_.path() / "missing"), false);

  // Same length, one letter in another case, so comparing sizes would not be enough.
  write_file(b / "dir/file", "samE");
  EXPECT_EQ(trees_equal(a, b), false);
  write_file(b / "dir/file", "same");
  fs::rename(b / "dir", b / "Dir");
  EXPECT_EQ(trees_equal(a, b), false);
  // Undoes the rename so that the links added next are the only thing left that can make the trees
  // differ.
  fs::rename(b / "Dir", b / "dir");
  fs::create_directory_symlink(a / "dir", b / "dir" / "link");
  // Both links have the same name and target, and still the trees do not count as equal. This one
  // also points to the folder that contains it, so following it would never reach an end.
  fs::create_directory_symlink(a / "dir", a / "dir" / "link");
  EXPECT_EQ(trees_equal(a, b), false);
}

TEST_F(EntryLinks, AdoptionIsRecheckedAgainstTheDisk) {
  const fs::path content_root = dir_.path() / "content";
  ContentBundle bundle = testing::sample_bundle();
  for (auto& file : bundle.files) file.executable = false;  // an agent's folder carries no flags
  auto staged = stage_artifact(content_root, "op", bundle);
  ASSERT_TRUE(staged);
  ASSERT_TRUE(publish_staged_artifact(content_root, *staged));
  const fs::path entry = home() / "skills" / "sample";
  fs::create_directories(entry.parent_path());
  // The entry is a real folder with the artifact's content, not a link to it.
  fs::copy(staged->final_path, entry, fs::copy_options::recursive);

  ApplicationStateCheck check;
  check.content_root = content_root;
  check.center_name = "sample";
  check.center_artifact_hash = staged->artifact_hash;
  check.entry_path = entry;
  check.target_path = staged->final_path;
  check.plan = ApplicationPlanKind::enable;
  EXPECT_TRUE(ensure_application_state_current(check));

  // An adoption names the folder by its identity on disk and its content by the artifact's hash.
  // It belongs only to the adopting plan, so together with `enable` the request is invalid.
  check.adoption = SameContentAdoption{*entry_identity_text_of_path(entry), staged->artifact_hash};
  EXPECT_EQ(ensure_application_state_current(check).error(), "invalid_application_request");
  check.plan = ApplicationPlanKind::adopt_same_content;
  EXPECT_TRUE(ensure_application_state_current(check));

  // A validator returns a message to refuse the bundle. The caller sees only that the state is
  // stale, not the text "bad".
  check.validate_bundle = [](const ContentBundle&) { return std::optional<std::string>("bad"); };
  EXPECT_EQ(ensure_application_state_current(check).error(), "application_state_stale");
  // Cleared so that the next failure can come only from the edited file.
  check.validate_bundle = nullptr;

  // The edit leaves the folder the same object, so its identity still matches. Only the content no
  // longer fits the hash.
  write_file(entry / "SKILL.md", "edited by the agent");
  EXPECT_EQ(ensure_application_state_current(check).error(), "application_state_stale");

  // The file is still edited, yet the answer is now an invalid request: an adopting plan without
  // its adoption is refused before the state on disk matters.
  check.adoption.reset();
  EXPECT_EQ(ensure_application_state_current(check).error(), "invalid_application_request");
}

}  // namespace entry_links_test
}  // namespace corvane::persistence
