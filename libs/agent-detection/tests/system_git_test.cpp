/*
 * Checks how a usable Git is found: which version lines count as Git's, which paths are tried and
 * in what order, and what the locator remembers between calls. Fake `git` shell scripts in a
 * temporary folder play the good, broken and slow installs, and one test runs the machine's real
 * Git. The probing tests hand candidates straight to `probe_git_candidates`; the locator tests
 * change the files on disk between calls to see when a stored answer is kept or replaced.
 */
#include "corvane/agent_detection/system_git.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace corvane::agent_detection {
namespace system_git_test {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_script;

// A line needs three numeric parts, optionally followed by `.windows.N`, `.rcN`, `.GIT` or an
// Apple build in brackets. The whole line must match, so a trailing tab or a second line spoils
// it.
TEST(GitVersionLineTest, AcceptsOnlyTheKnownShapes) {
  struct Case {
    std::string line;
    bool valid;
  } cases[] = {
      {"git version 2.43.0", true},
      {"git version 2.43.0.windows.1", true},
      {"git version 2.45.0.rc1", true},
      {"git version 2.43.0.GIT", true},
      {"git version 2.39.3 (Apple Git-146)", true},
      {"git version 2.39.3 (Apple Git-146.1.2)", true},
      {"git version 2.39.5", true},
      {"git version 2.43", false},
      {"git version 2.43.0.windows", false},
      {"git version 2.43.0.rc", false},
      {"git version 2.43.0-rc1", false},
      {"git version 2.43.0 (Debian)", false},
      {"git version 2.39.3 (Apple Git-)", false},
      {"git version 2.39.3 (Apple Git-1..2)", false},
      {"git version 2.43.0\ngit version 2.43.0", false},
      {"git version 2.43.0\t", false},
      {"Git version 2.43.0", false},
      {"git version 2.43.0 " + std::string(237, 'x'), false},
      {"git version \xC3\xA9.1.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_git_version_line(c.line), c.valid) << c.line;
  // The text before the ones is 29 characters, so 29 + 226 + 1 gives 256, the longest line
  // accepted.
  std::string longest = "git version 1.1.1 (Apple Git-" + std::string(226, '1') + ")";
  ASSERT_EQ(longest.size(), 256u);
  EXPECT_TRUE(is_valid_git_version_line(longest));
  // Cutting the closing bracket and adding `1)` keeps the shape right but makes 257 characters, so
  // length alone refuses it.
  EXPECT_FALSE(is_valid_git_version_line(longest.substr(0, 255) + "1)"));
}

TEST(GitCandidatesTest, PathEntriesFirstThenTheFixedPlacesOnce) {
  auto environment = EnvironmentView::fixed({{"PATH", "/opt/git/bin:relative::/usr/bin/"}});
  // The relative and empty PATH entries give no candidate. `/usr/bin/` yields `/usr/bin/git`, so
  // the same fixed place is not listed again. None of these files has to exist, as only the paths
  // are worked out.
  EXPECT_EQ(git_executable_candidates(environment, {"/usr/bin/git", "/usr/local/bin/git"}),
            (std::vector<std::string>{"/opt/git/bin/git", "/usr/bin/git", "/usr/local/bin/git"}));
  EXPECT_TRUE(git_executable_candidates(EnvironmentView::fixed({}), {}).empty());
  // Folders that differ only in letter case are two different places.
  auto cased = EnvironmentView::fixed({{"PATH", "/opt/Git:/opt/git"}});
  EXPECT_EQ(git_executable_candidates(cased, {}).size(), 2u);
}

// GoogleTest builds a new fixture for each test, so scripts from one test are not seen by another.
// Members are destroyed in reverse order, so the folder is removed while `owner_` still exists.
class SystemGitTest : public ::testing::Test {
 protected:
  platform::ProcessOwner owner_ = platform::create_process_host();
  TempFolder temp_;
};

// Needs a working Git in `/usr/bin` or `/bin` on the machine that runs the tests.
TEST_F(SystemGitTest, FindsTheRealGit) {
  auto locator =
      discover_system_git(owner_, EnvironmentView::fixed({{"PATH", "/usr/bin:/bin"}}), {});
  auto git = locator->current();
  ASSERT_TRUE(git.has_value()) << git.error();
  EXPECT_TRUE(git->version.starts_with("git version "));
  EXPECT_TRUE(fs::exists(git->path));
}

TEST_F(SystemGitTest, NothingFoundSaysSo) {
  auto locator = discover_system_git(owner_, EnvironmentView::fixed({}), {});
  auto git = locator->current();
  ASSERT_FALSE(git.has_value());
  EXPECT_EQ(git.error(), (base::Error{"git_unavailable", "Git was not found on this system"}));
}

TEST_F(SystemGitTest, ReportsTheFirstCandidatesMessageAndGoesOn) {
  // Prints a good version line but exits with 1, so the exit status must count as well as the
  // output. The spaces around the stderr text check that the message is trimmed.
  write_script(temp_ / "a/git", "echo 'git version 2.43.0'; echo '  broken install  ' >&2; exit 1");
  write_script(temp_ / "b/git", "echo 'not git'");
  write_script(temp_ / "c/git", "echo 'git version 2.43.0'");
  std::vector<std::string> failing{(temp_ / "a/git").string(), (temp_ / "b/git").string()};
  // Both candidates fail for different reasons, and the error carries the first one's message, not
  // the last one's.
  auto result = probe_git_candidates(owner_, failing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (base::Error{"git_unavailable", "broken install"}));

  std::vector<std::string> invalid_first{(temp_ / "b/git").string(), (temp_ / "c/git").string()};
  // A candidate that runs well but prints a wrong line does not end the search; the next one is
  // taken, with its path and version line.
  auto found = probe_git_candidates(owner_, invalid_first);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (SystemGit{(temp_ / "c/git").string(), "git version 2.43.0"}));
}

TEST_F(SystemGitTest, ATimedOutCandidateGivesTheRunnersCode) {
  // `exec` replaces the shell with `sleep`, so the process started is the sleeping one itself and
  // no child is left behind when it is ended.
  write_script(temp_ / "slow/git", "exec /bin/sleep 30");
  write_script(temp_ / "bad/git", "echo 'git version 2'");
  std::vector<std::string> candidates{(temp_ / "slow/git").string(), (temp_ / "bad/git").string()};
  // The second candidate fails too, with a line that lacks two version parts, so the time-out,
  // coming first, is what gets reported.
  auto result = probe_git_candidates(owner_, candidates);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "process_timed_out");
}

TEST_F(SystemGitTest, CurrentNoticesADeletedGitAndRecheckFindsANewOne) {
  // PATH names both folders before either exists; `write_script` creates each one when its Git is
  // meant to appear.
  auto environment = EnvironmentView::fixed(
      {{"PATH", (temp_ / "first").string() + ":" + (temp_ / "second").string()}});
  write_script(temp_ / "first/git", "echo 'git version 2.40.1'");
  auto locator = discover_system_git(owner_, environment, {});
  ASSERT_TRUE(locator->current().has_value());

  // The locator still holds this path, so the error differs from the one for a Git that was not
  // found at all.
  fs::remove(temp_ / "first/git");
  auto gone = locator->current();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message, "The detected Git executable is no longer available");
  EXPECT_FALSE(locator->current().has_value());  // only recheck changes what is stored

  write_script(temp_ / "second/git", "echo 'git version 2.41.0'");
  auto fresh = locator->recheck();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->version, "git version 2.41.0");
  // The result of `recheck` is stored, so `current` now gives the same answer.
  EXPECT_EQ(locator->current(), fresh);
}

// A Git installed while Corvane runs is found at the next need, without asking to look again;
// until then nothing is started where no file stands.
TEST_F(SystemGitTest, AGitInstalledSinceIsFoundAtTheNextNeed) {
  auto environment = EnvironmentView::fixed({{"PATH", (temp_ / "bin").string()}});
  // An interval of zero lets the next `current` search again after a miss, which is how the script
  // written below is found without `recheck`.
  DiscoveredSystemGit locator(owner_, environment, {}, std::chrono::milliseconds(0));
  ASSERT_FALSE(locator.current().has_value());
  write_script(temp_ / "bin/git", "echo 'git version 2.42.0'");
  auto found = locator.current();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->version, "git version 2.42.0");

  // Within the interval the stored answer stands.
  auto environment_later = EnvironmentView::fixed({{"PATH", (temp_ / "later").string()}});
  // The script is written after construction and before the first `current`, so the miss expected
  // below was already stored when the locator was made, and the hour has not passed.
  DiscoveredSystemGit patient(owner_, environment_later, {}, std::chrono::hours(1));
  write_script(temp_ / "later/git", "echo 'git version 2.42.0'");
  EXPECT_FALSE(patient.current().has_value());
}

}  // namespace system_git_test
}  // namespace corvane::agent_detection
