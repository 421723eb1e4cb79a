/*
 * Runs three-way text merges through the program at testing::k_git, and through small shell
 * scripts standing in for it, to pin down how exit codes, inherited environment variables and the
 * working folder shape the outcome. Results pass through outcome_of, which turns a merge, a
 * conflict or an error into one string, so a single comparison covers all three. The script tests
 * build their own merger around a program written into a DataFolder; the others share the
 * fixture's.
 */
#include "corvane/host_services/snapshot_git/text_merge.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "corvane/platform/fs/file_ops.hpp"
#include "snapshot_test_support.hpp"

namespace corvane::host_services {
namespace text_merge_test {

namespace fs = std::filesystem;

std::string outcome_of(const std::expected<TextMergeOutcome, SnapshotFormatError>& result) {
  if (!result) return result.error().text();
  if (const auto* merged = std::get_if<TextMerged>(&*result)) return "merged:" + merged->text;
  return "conflicts";
}

class TextMergeTest : public ::testing::Test {
 protected:
  GitTextMerger merger_{testing::k_git, platform::create_process_host()};
};

TEST_F(TextMergeTest, MergesLineByLineOrReportsConflictsWithoutTheirText) {
  const std::string base = "one\ntwo\nthree\n";
  EXPECT_EQ(outcome_of(merger_.merge_text(base, base, base)), "merged:" + base);
  EXPECT_EQ(outcome_of(merger_.merge_text(base, base, "one\nTWO\nthree\n")),
            "merged:one\nTWO\nthree\n");
  EXPECT_EQ(outcome_of(merger_.merge_text(base, "ONE\ntwo\nthree\n", "one\ntwo\nTHREE\n")),
            "merged:ONE\ntwo\nTHREE\n");
  EXPECT_EQ(outcome_of(merger_.merge_text(base, "one\nlocal\nthree\n", "one\nremote\nthree\n")),
            "conflicts");
  EXPECT_EQ(outcome_of(merger_.merge_text("", "", "")), "merged:");
  // Bytes go in unchanged, whatever their encoding.
  EXPECT_EQ(outcome_of(merger_.merge_text("a\r\n\xff\n", "a\r\n\xff\n", "b\r\n\xff\n")),
            "merged:b\r\n\xff\n");
}

TEST_F(TextMergeTest, InheritedGitVariablesHaveNoEffect) {
  testing::DataFolder elsewhere;
  ::setenv("GIT_DIR", (elsewhere.path() / "nothing.git").c_str(), 1);
  ::setenv("GIT_CONFIG_PARAMETERS", "'merge.conflictStyle'='zdiff3'", 1);
  ::setenv("GIT_WORK_TREE", elsewhere.path().c_str(), 1);
  // Both merges run while the variables are set, and the checks wait until they are unset, so the
  // settings cannot reach later tests in the same process.
  auto merged = merger_.merge_text("a\n", "a\n", "b\n");
  auto conflict = merger_.merge_text("a\n", "b\n", "c\n");
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_CONFIG_PARAMETERS");
  ::unsetenv("GIT_WORK_TREE");
  EXPECT_EQ(outcome_of(merged), "merged:b\n");
  EXPECT_EQ(outcome_of(conflict), "conflicts");
  // GIT_DIR and GIT_WORK_TREE pointed at this folder, so anything left in it would show that a
  // merge had followed them.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(TextMergeTest, ExitCodesAbove127AndAMissingGitAreUnavailable) {
  testing::DataFolder dir;
  auto merge_with = [&](const std::string& script) {
    // The hash of the script names the file, so the different scripts can lie side by side in one
    // folder.
    fs::path program = dir.path() / ("git-" + std::to_string(std::hash<std::string>{}(script)));
    EXPECT_TRUE(platform::create_new_file(program, "#!/bin/sh\n" + script + "\n", 0755));
    GitTextMerger merger(program, platform::create_process_host());
    return outcome_of(merger.merge_text("a", "b", "c"));
  };
  EXPECT_EQ(merge_with("printf merged; exit 0"), "merged:merged");
  EXPECT_EQ(merge_with("printf '<<<<<<<'; exit 1"), "conflicts");
  // 127 is the last exit code read as a conflict and 128 the first read as unavailable; a script
  // killed by a signal counts as unavailable too.
  EXPECT_EQ(merge_with("exit 127"), "conflicts");
  EXPECT_EQ(merge_with("exit 128"), "snapshot_text_merge_unavailable");
  EXPECT_EQ(merge_with("exit 255"), "snapshot_text_merge_unavailable");
  EXPECT_EQ(merge_with("kill -9 $$"), "snapshot_text_merge_unavailable");
  GitTextMerger missing("/nonexistent/git", platform::create_process_host());
  EXPECT_EQ(outcome_of(missing.merge_text("a", "b", "c")), "snapshot_text_merge_unavailable");
}

TEST_F(TextMergeTest, TheMergeFolderIsPrivateAndGoneAfterwards) {
  testing::DataFolder dir;
  fs::path seen = dir.path() / "seen";
  fs::path program = dir.path() / "git-spy";
  // Records its folder and that folder's mode, then answers like a clean merge.
  ASSERT_TRUE(platform::create_new_file(program,
                                        "#!/bin/sh\npwd > '" + seen.native() +
                                            "'\nstat -c %a . >> '" + seen.native() +
                                            "'\ncat local\n",
                                        0755));
  GitTextMerger merger(program, platform::create_process_host());
  EXPECT_EQ(outcome_of(merger.merge_text("b", "l", "r")), "merged:l");
  std::string recorded = testing::read_text(seen);
  // The first line is the folder from pwd and the rest is its mode from stat, so the text splits
  // at the first line feed.
  std::string folder = recorded.substr(0, recorded.find('\n'));
  EXPECT_EQ(recorded.substr(recorded.find('\n') + 1), "700\n");
  EXPECT_TRUE(fs::path(folder).filename().native().starts_with(".tmp"));
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace text_merge_test
}  // namespace corvane::host_services
