/*
 * Pins down which repository config files check_repository_config accepts. The parameterized cases
 * each write one text to a file named config and compare the outcome with the expected verdict,
 * which fixes the grammar and the allowed settings. The last test covers what text alone cannot
 * show: the size limit and the kind of file found at that path.
 */
#include "corvane/host_services/snapshot_git/config_check.hpp"

#include <gtest/gtest.h>

#include "corvane/platform/fs/file_ops.hpp"
#include "snapshot_test_support.hpp"

namespace corvane::host_services {
namespace config_check_test {

namespace fs = std::filesystem;

struct ConfigCase {
  // Ends the generated test's name, so it must be unique in the list and hold only letters, digits
  // and underscores.
  const char* name;
  std::string text;
  bool passes;
};

class ConfigCheckTest : public ::testing::TestWithParam<ConfigCase> {
 protected:
  testing::DataFolder dir_;
};

// Creation is asserted first because a missing config is refused too, which would let the cases
// expecting false pass without testing their text.
TEST_P(ConfigCheckTest, OnlyTheListedSectionsKeysAndValuesPass) {
  ASSERT_TRUE(platform::create_new_file(dir_.path() / "config", GetParam().text));
  EXPECT_EQ(check_repository_config(dir_.path()).has_value(), GetParam().passes);
}

// Section and key names match in either letter case, values only exactly. The allowed value
// depends on the section: auto takes 0 under gc and false under maintenance, and neither takes the
// other's.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigCheckTest,
    ::testing::Values(
        ConfigCase{"WhatInitWrites",
                   "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = true\n",
                   true},
        ConfigCase{"Empty", "", true},
        ConfigCase{"CommentsAndBlankLines", "# a\n; b\n\n[gc]\n\tauto = 0\n", true},
        ConfigCase{"EverySetting",
                   "[core]\nbare=true\nfilemode=false\nignorecase=true\nlogallrefupdates=false\n"
                   "precomposeunicode=true\nrepositoryformatversion=0\n[gc]\nauto=0\n"
                   "[maintenance]\nauto=false\n[receive]\nautogc=false\n[core]\nbare=true\n",
                   true},
        ConfigCase{"UpperCaseHeader", "[CORE]\nbare = true\n", true},
        ConfigCase{"UpperCaseKey", "[core]\nBare = true\n", true},
        ConfigCase{"UpperCaseValue", "[core]\nbare = TRUE\n", false},
        ConfigCase{"TabIndentAndCarriageReturn", "[core]\r\n\tbare = true\r\n", true},
        ConfigCase{"NoFinalLineFeed", "[core]\nbare = true", true},
        ConfigCase{"Subsection", "[core \"x\"]\nbare = true\n", false},
        ConfigCase{"CommentAfterHeader", "[core] # note\nbare = true\n", false},
        ConfigCase{"SpacesInsideBrackets", "[ core ]\nbare = true\n", false},
        ConfigCase{"Include", "[include]\npath = /tmp/evil\n", false},
        ConfigCase{"KeyWithoutEquals", "[core]\nbare\n", false},
        ConfigCase{"BareFalse", "[core]\nbare = false\n", false},
        ConfigCase{"Symlinks", "[core]\nsymlinks = false\n", false},
        ConfigCase{"HooksPath", "[core]\nhooksPath = /tmp\n", false},
        ConfigCase{"Remote", "[remote \"origin\"]\nurl = https://x\n", false},
        ConfigCase{"Http", "[http]\nsslVerify = false\n", false},
        ConfigCase{"MaintenanceAutoZero", "[maintenance]\nauto = 0\n", false},
        ConfigCase{"GcAutoFalse", "[gc]\nauto = false\n", false},
        ConfigCase{"KeyBeforeSection", "bare = true\n[core]\n", false},
        ConfigCase{"NotUtf8", "[core]\nbare = true\n# \xff\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigCheckFileTest, TheSizeLimitAndTheFileItselfAreChecked) {
  testing::DataFolder dir;
  fs::path config = dir.path() / "config";
  EXPECT_FALSE(check_repository_config(dir.path()));  // missing

  std::string header = "[core]\n";
  std::string line = "bare = true\n";
  // Fills the file to the limit: the 7-byte header and 1,364 lines of 12 bytes make 16,375, and 9
  // line feeds bring it to 16,384.
  std::string text = header;
  while (text.size() + line.size() <= 16'384) text += line;
  text += std::string(16'384 - text.size(), '\n');
  ASSERT_EQ(text.size(), 16'384u);
  ASSERT_TRUE(platform::create_new_file(config, text));
  EXPECT_TRUE(check_repository_config(dir.path()));
  fs::remove(config);
  // The extra byte is only a blank line, which the grammar accepts, so the size alone causes the
  // refusal.
  ASSERT_TRUE(platform::create_new_file(config, text + "\n"));
  EXPECT_FALSE(check_repository_config(dir.path()));

  fs::remove(config);
  // The target's text would pass as a plain file, so the refusal is due to the link.
  ASSERT_TRUE(platform::create_new_file(dir.path() / "real-config", "[core]\nbare = true\n"));
  fs::create_symlink(dir.path() / "real-config", config);
  EXPECT_FALSE(check_repository_config(dir.path()));
  fs::remove(config);
  fs::create_directory(config);
  EXPECT_FALSE(check_repository_config(dir.path()));
}

}  // namespace config_check_test
}  // namespace corvane::host_services
