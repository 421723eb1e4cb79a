/*
 * Tests the helpers around running Git, from building a command to reading its result. The first
 * half feeds plain strings to the parsers, the tree builder, the ref generator and the error
 * mapping, with no process started. The GitContextTest half builds a context over a temporary
 * folder, makes commands from it with git_command and runs them through run_git or run_git_stdout,
 * against real Git or a small script. Failures are compared by error kind or by the code that
 * code_of gives.
 */
#include "corvane/host_services/snapshot_git/git_invocation.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "corvane/base/hex.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "snapshot_test_support.hpp"

namespace corvane::host_services {
namespace git_invocation_test {

namespace fs = std::filesystem;
using Kind = SnapshotGitError::Kind;
using testing::code_of;
using testing::DataFolder;
using testing::k_git;

struct RevisionCase {
  const char* name;
  std::string bytes;
  bool valid;
};

class ParseRevisionOutputTest : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(ParseRevisionOutputTest, AcceptsOnlyOneRevisionEndingInOneLineFeed) {
  const auto& c = GetParam();
  auto parsed = parse_revision_output(c.bytes);
  if (c.valid) {
    ASSERT_TRUE(parsed);
    // Adding the line feed back must restore the input byte for byte, so the parser may drop that
    // one character and change nothing else.
    EXPECT_EQ(*parsed + "\n", c.bytes);
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind(), Kind::RevisionInvalid);
  }
}

// A revision is 40 or 64 lowercase hex digits: 39 letters and a 1 pass, 41 letters do not. All
// zeros are refused, yet a single other digit among them is enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRevisionOutputTest,
    ::testing::Values(
        RevisionCase{"Sha1", std::string(39, 'a') + "1\n", true},
        RevisionCase{"Sha256", std::string(64, 'f') + "\n", true},
        RevisionCase{"CarriageReturn", std::string(40, 'a') + "\r\n", false},
        RevisionCase{"AllZeros", std::string(40, '0') + "\n", false},
        RevisionCase{"OneNonZero", std::string(39, '0') + "1\n", true},
        RevisionCase{"UpperCase", std::string(40, 'A') + "\n", false},
        RevisionCase{"NoLineFeed", std::string(40, 'a'), false},
        RevisionCase{"TwoLines", std::string(40, 'a') + "\n" + std::string(40, 'b') + "\n", false},
        RevisionCase{"Empty", "", false},
        RevisionCase{"FortyOne", std::string(41, 'a') + "\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InsertTreeFileTest, AFileAndADirectoryMayNotShareAName) {
  const std::string id(40, '1');
  TreeNode file_first;
  ASSERT_TRUE(insert_tree_file(file_first, "a", false, id));
  EXPECT_EQ(code_of(insert_tree_file(file_first, "a/b", false, id)), "snapshot_git_tree_invalid");

  TreeNode directory_first;
  ASSERT_TRUE(insert_tree_file(directory_first, "a/b", false, id));
  EXPECT_EQ(code_of(insert_tree_file(directory_first, "a", false, id)),
            "snapshot_git_tree_invalid");
  // Inserting a path a second time is refused even with a different flag; the entry is not
  // overwritten.
  EXPECT_EQ(code_of(insert_tree_file(directory_first, "a/b", true, id)),
            "snapshot_git_tree_invalid");

  TreeNode two;
  ASSERT_TRUE(insert_tree_file(two, "a/b", false, id));
  ASSERT_TRUE(insert_tree_file(two, "a/c", true, std::string(40, '2')));
  EXPECT_TRUE(two.files.empty());
  ASSERT_EQ(two.directories.size(), 1u);
  // Both paths went into one shared node for their common directory, each keeping its own id and
  // flag.
  const TreeNode& a = two.directories.at("a");
  EXPECT_EQ(a.files.at("b"), (TreeBlob{id, false}));
  EXPECT_EQ(a.files.at("c"), (TreeBlob{std::string(40, '2'), true}));
}

TEST(GitMessageLinesTest, SplitsTrimsAndDropsTheRemotePrefix) {
  // The prefix goes only in lowercase, so "Remote: y" stays whole. An empty line in the middle is
  // kept as an empty string, and text after the last line feed still counts as a line.
  EXPECT_EQ(git_message_lines("remote: sync_maintenance_busy   \r\n\n  x \r\nRemote: y\nlast"),
            (std::vector<std::string>{"sync_maintenance_busy", "", "x", "Remote: y", "last"}));
  EXPECT_EQ(git_message_lines("one\n"), std::vector<std::string>{"one"});
  // A line feed ends a line and does not open another, so two of them give "one" and one empty
  // line, not two empty ones.
  EXPECT_EQ(git_message_lines("one\n\n"), (std::vector<std::string>{"one", ""}));
  EXPECT_TRUE(git_message_lines("").empty());
  // A tab after the colon is trimmed like a space, and the prefix is removed once only.
  EXPECT_EQ(git_message_lines("remote:\tremote: z"), std::vector<std::string>{"remote: z"});
  // The plain splitter leaves the carriage return in place; trimming is the work of
  // git_message_lines.
  EXPECT_EQ(split_git_lines("a\r"), std::vector<std::string_view>{"a\r"});
}

TEST(RandomIncomingRefTest, IsThirtyTwoFreshLowercaseDigitsUnderIncoming) {
  std::string first = random_incoming_ref();
  ASSERT_TRUE(first.starts_with("refs/incoming/"));
  // The prefix is 14 characters long, so this takes all that follows it. The check above must stop
  // the test first, since substr throws on a shorter string.
  EXPECT_TRUE(base::is_lower_hex(first.substr(14), 32)) << first;
  EXPECT_NE(first, random_incoming_ref());
}

// Every other runner code listed here, a timeout included, becomes Unavailable, so callers cannot
// tell those apart by kind.
TEST(RunnerErrorTest, OnlyTheCapAndCancellationHaveCodesOfTheirOwn) {
  EXPECT_EQ(snapshot_git_error_from_runner("process_output_too_large").kind(), Kind::ResourceLimit);
  EXPECT_EQ(snapshot_git_error_from_runner("process_cancelled").kind(), Kind::Cancelled);
  for (const char* code : {"process_termination_unconfirmed", "process_program_not_absolute",
                           "process_io_failed", "process_start_failed", "process_wait_failed",
                           "process_timed_out", "git_argument_refused"}) {
    EXPECT_EQ(snapshot_git_error_from_runner(code).kind(), Kind::Unavailable) << code;
  }
}

class GitContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    isolated_ = data_.path() / "isolated";
    ASSERT_TRUE(platform::make_directory(isolated_, 0700));
    ASSERT_TRUE(platform::prepare_git_private_directory(isolated_));
  }

  // Each call makes a new cancellation flag, initially false, so contexts do not cancel one
  // another. The repository path is only named here; a test that needs the repository must create
  // it.
  SnapshotGitContext context(const fs::path& program) {
    return SnapshotGitContext{program,
                              data_.path() / "repo.git",
                              std::string(k_snapshot_identity_name),
                              std::string(k_snapshot_identity_email),
                              isolated_,
                              platform::create_process_host(),
                              std::make_shared<std::atomic<bool>>(false)};
  }

  DataFolder data_;
  fs::path isolated_;
};

TEST_F(GitContextTest, InheritedIdentityDatesAndGitVariablesNeverReachGit) {
  fs::path fake = data_.path() / "fake-git";
  // The script prints the environment it was started with, so the captured output shows just what
  // a real Git would receive. It needs mode 0755 to be run as a program.
  ASSERT_TRUE(platform::create_new_file(fake, "#!/bin/sh\nenv\n", 0755));
  ::setenv("GIT_AUTHOR_DATE", "@99 +0200", 1);
  ::setenv("GIT_COMMITTER_NAME", "Someone Else", 1);
  ::setenv("git_dir", "/elsewhere", 1);
  ::setenv("GIT_TERMINAL_PROMPT", "1", 1);
  SnapshotGitContext ctx = context(fake);
  platform::GitCommand command = git_command(ctx).arg("status");
  auto printed = run_git_stdout(ctx, command);
  ::unsetenv("GIT_AUTHOR_DATE");
  ::unsetenv("GIT_COMMITTER_NAME");
  ::unsetenv("git_dir");
  ::unsetenv("GIT_TERMINAL_PROMPT");
  // Checked only after the variables are unset, because a failed assertion leaves the test at once
  // and would let them leak into later tests.
  ASSERT_TRUE(printed);
  // The added line feed lets the first variable printed match too, as each pattern starts with one
  // to tie it to the start of a line.
  std::string env = "\n" + *printed;
  for (const char* line : {"\nGIT_AUTHOR_DATE=@1 +0000\n", "\nGIT_COMMITTER_DATE=@1 +0000\n",
                           "\nGIT_AUTHOR_NAME=Account synchronization\n",
                           "\nGIT_COMMITTER_NAME=Account synchronization\n",
                           "\nGIT_COMMITTER_EMAIL=account-sync@corvane.invalid\n",
                           "\nGIT_TERMINAL_PROMPT=0\n", "\nLC_ALL=C\n"}) {
    EXPECT_NE(env.find(line), std::string::npos) << line;
  }
  // A lowercase name must be kept out as well, and the search for @99 finds the inherited date
  // under whatever name it might appear.
  EXPECT_EQ(env.find("\ngit_dir="), std::string::npos);
  EXPECT_EQ(env.find("@99"), std::string::npos);
  EXPECT_EQ(command.process().timeout(), std::chrono::seconds(120));
  // This is 288 MiB (288 × 1,048,576 bytes).
  EXPECT_EQ(command.process().output_limit(), 301'989'888u);
}

TEST_F(GitContextTest, ANonZeroExitIsOutputForRunGitAndUnavailableForRunGitStdout) {
  SnapshotGitContext ctx = context(k_git);
  platform::GitCommand init = git_command(ctx);
  init.args({"init", "--bare", "-q"}).value(ctx.repository_directory.native());
  // The repository has to exist first: without one, show-ref would fail for that reason and not
  // with the exit code 1 that means the ref is absent.
  ASSERT_TRUE(run_git_stdout(ctx, init));
  platform::GitCommand missing = git_command(ctx);
  missing.args({"show-ref", "--verify", "--quiet"}).value("refs/heads/none");
  auto output = run_git(ctx, missing);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->exit_code, 1);
  // The same command run again now fails, so a caller that treats an exit code as an answer needs
  // run_git.
  EXPECT_EQ(code_of(run_git_stdout(ctx, missing)), "snapshot_git_unavailable");
}

TEST_F(GitContextTest, ASetCancellationFlagStopsTheCommand) {
  SnapshotGitContext ctx = context(k_git);
  ctx.cancellation->store(true);
  EXPECT_EQ(code_of(run_git(ctx, git_command(ctx).arg("version"))), "snapshot_git_cancelled");
  // Clearing the flag makes the same context usable again, so a cancellation is not remembered
  // beyond the flag itself.
  ctx.cancellation->store(false);
  EXPECT_EQ(code_of(run_git(ctx, git_command(ctx).arg("version"))), "ok");
  // A Git that is gone, or a program path that is not absolute.
  for (const char* program : {"/nonexistent/git", "relative/git"}) {
    // The context passed to run_git names a working Git, so the failure shows that the program is
    // taken from the command.
    EXPECT_EQ(code_of(run_git(ctx, git_command(context(program)).arg("version"))),
              "snapshot_git_unavailable")
        << program;
  }
}

}  // namespace git_invocation_test
}  // namespace corvane::host_services
