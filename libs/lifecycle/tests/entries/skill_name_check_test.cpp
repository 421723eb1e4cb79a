/*
 * Checks whether a name may become the folder name of a skill. The fixture opens a state database
 * with two library skills and a plan whose entry is a real folder, and check() passes all three to
 * the function under test. A name must be a portable folder name, must not belong to a library
 * skill, and must lead to a free path; a name that passes gives the path it would have.
 */
#include "corvane/lifecycle/entries/skill_name_check.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "entry_disk_fixture.hpp"

namespace corvane::lifecycle {
namespace skill_name_check_test {

namespace fs = std::filesystem;

class SkillNameCheckTest : public test_support::EntryDiskTest {
 protected:
  void SetUp() override {
    EntryDiskTest::SetUp();
    auto opened = persistence::open_state_database(root_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    database_ = std::move(*opened);
    auto raw = raw_connection();
    // The second name is "Café" in UTF-8, stored with its lower-case form as the normalized name.
    ASSERT_TRUE(raw.execute_batch("INSERT INTO centers (id, kind, name, normalized_name, "
                                  "artifact_hash) VALUES ('c1', 'skill', 'Review', 'review', "
                                  "'h'), ('c2', 'skill', 'Caf\xC3\xA9', 'caf\xC3\xA9', 'h')")
                    .has_value());
    plan_.root_path = skills_;
    plan_.entry_path = entry_;
    user_folder(entry_);
  }
  void TearDown() override {
    database_.reset();
    EntryDiskTest::TearDown();
  }
  base::MessageResult<fs::path> check(std::string_view name) {
    return check_skill_name_free(*database_, plan_, name);
  }

  std::shared_ptr<persistence::StateDatabase> database_;
  persistence::AgentEntryPlan plan_;
};

TEST_F(SkillNameCheckTest, NamesThatAreNotPortableFolderNamesAreRefused) {
  // A reserved device name counts even with an extension, as in con.skill. The last bytes before
  // ".." are U+0085, a control character outside ASCII.
  for (const char* name : {"", " mine", "mine ", "mine.", ".mine", "a/b", "a\\b", "con.skill",
                           "LPT5", "a:b", "a?b", "a\tb", "a\x7F", "a\xC2\x85", "..", "."}) {
    auto result = check(name);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error(), "invalid_skill_name") << name;
  }
  // Not in Normalization Form C: "e" followed by a combining acute accent.
  EXPECT_EQ(check("cafe\xCC\x81x").error(), "invalid_skill_name");
  // Only COM1 to COM9 are device names, so COM0 passes, and a dot inside a name is allowed.
  for (const char* name : {"COM0", "my.skill"}) {
    auto result = check(name);
    ASSERT_TRUE(result.has_value()) << name << ": " << result.error();
    EXPECT_EQ(*result, skills_ / name);
  }
}

TEST_F(SkillNameCheckTest, ANameOfALibrarySkillOrAnOccupiedPathIsRefused) {
  // Names are compared in normalized form: REVIEW meets the stored review, and a capital É meets
  // é.
  EXPECT_EQ(check("REVIEW").error(), "skill_name_conflict");
  EXPECT_EQ(check("CAF\xC3\x89").error(), "skill_name_conflict");
  // The folder's current name, held by a library skill and not.
  EXPECT_EQ(check("review").error(), "skill_name_conflict");
  plan_.entry_path = skills_ / "notes";
  EXPECT_EQ(check("notes").error(), "agent_conflict_stale");
  user_folder(skills_ / "taken");
  EXPECT_EQ(check("taken").error(), "agent_conflict_stale");
  // The target does not exist, but the link itself takes the name, so the check must look at the
  // path without following it.
  link(root_ / "gone", skills_ / "dangling");
  EXPECT_EQ(check("dangling").error(), "agent_conflict_stale");
}

}  // namespace skill_name_check_test
}  // namespace corvane::lifecycle
