/*
 * Runs commands through run_isolated_git and checks what the child process receives and what it
 * leaves on disk. Some tests start a shell script in place of Git that prints its arguments,
 * environment and working folder, so that they can compare plain lines; others run the installed
 * Git on bare repositories. The tests share a fixture that prepares a private folder, hands it on
 * inside GitIsolation and owns the process host that the commands run on.
 */
#include "corvane/platform/git/git_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "../fs/fs_test_support.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::platform {
namespace git_command_test {

namespace fs = std::filesystem;
using testing::TempDir;

const fs::path k_git = "/usr/bin/git";

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  // Copies the old value before setenv, because the pointer from getenv may not survive a change
  // to the variable. An unset variable is saved as nullopt, so that it is later removed and not
  // left behind as an empty one.
  void set(const char* key, const std::string& value) {
    const char* old = std::getenv(key);
    saved_.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(key, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    // Undoes the changes newest first, so a key set twice gets its first value back: with A=1, set
    // to 2 and then 3, saved_ holds 1 and 2, and the loop restores 2, then 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The newlines are dropped, and a final one adds no empty line: "a\nb\n" gives "a" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class GitCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_dir_ = dir_.path() / "private";
    ASSERT_TRUE(make_directory(private_dir_, 0700));
    ASSERT_TRUE(prepare_git_private_directory(private_dir_));
    // Stands in for Git: prints its arguments, a separator, its environment and its folder.
    fake_git_ = dir_.path() / "fake-git";
    // Each argument gets its own line, which keeps the boundaries between arguments visible, and
    // the prefixes tell the three kinds of line apart. The mode makes the script executable.
    ASSERT_TRUE(create_new_file(fake_git_,
                                "#!/bin/sh\nfor a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done\n"
                                "env | sed 's/^/env:/'\nprintf 'cwd:%s\\n' \"$(pwd)\"\n",
                                0755));
  }

  // The path repo.git is only a name here. The fake program never opens it, and a test that runs
  // real Git has to create the repository first.
  GitIsolation isolation(const fs::path& program) const {
    return GitIsolation{program, dir_.path() / "repo.git", true, private_dir_};
  }

  // Returns no lines if the command could not be run, so a caller's check for an expected line
  // fails too. The streamed error() is evaluated only when the expectation fails, which is when
  // output does hold an error.
  std::vector<std::string> run_fake(const GitCommand& command) {
    auto output = run_isolated_git(owner_, command);
    EXPECT_TRUE(output) << output.error();
    if (!output) return {};
    EXPECT_EQ(output->exit_code, 0);
    return lines_of(output->stdout);
  }

  TempDir dir_;
  fs::path private_dir_;
  fs::path fake_git_;
  // Declared after dir_, so it is destroyed first, while the temporary folder still exists.
  ProcessOwner owner_ = create_process_host();
};

TEST_F(GitCommandTest, PrivateFolderHoldsAnEmptyConfigurationAndAnEmptyHooksFolder) {
  auto config = fs::status(private_dir_ / "config");
  EXPECT_TRUE(fs::is_regular_file(config));
  EXPECT_EQ(fs::file_size(private_dir_ / "config"), 0u);
  // The mask keeps the nine permission bits, so the file must be exactly 0600 and the folder below
  // exactly 0700.
  EXPECT_EQ(config.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_directory(private_dir_ / "empty"));
  EXPECT_TRUE(fs::is_empty(private_dir_ / "empty"));
  EXPECT_EQ(fs::status(private_dir_ / "empty").permissions() & fs::perms::all,
            fs::perms::owner_all);
  // A second preparation does not overwrite what is there.
  EXPECT_FALSE(prepare_git_private_directory(private_dir_));
}

TEST_F(GitCommandTest, InheritedGitVariablesNeverReachGit) {
  ScopedEnvironment environment;
  // Environment names are case-sensitive, so git_dir and GIT_DIR are two separate variables. Both
  // must disappear, which a filter matching only upper-case names would not achieve.
  environment.set("git_dir", "/elsewhere");
  environment.set("GIT_DIR", "/elsewhere");
  environment.set("Git_Index_File", "/elsewhere/index");
  environment.set("GIT_TERMINAL_PROMPT", "1");
  environment.set("GIT_CONFIG_PARAMETERS", "'core.hooksPath'='/tmp'");
  environment.set("SSH_ASKPASS", "/usr/bin/ksshaskpass");
  environment.set("CORVANE_UNRELATED", "kept");

  auto lines = run_fake(GitCommand(isolation(fake_git_)).arg("status"));
  for (const auto& line : lines) {
    EXPECT_FALSE(line.starts_with("env:git_dir=")) << line;
    EXPECT_FALSE(line.starts_with("env:GIT_DIR=")) << line;
    EXPECT_FALSE(line.starts_with("env:Git_Index_File=")) << line;
    EXPECT_FALSE(line.starts_with("env:GIT_CONFIG_PARAMETERS=")) << line;
    EXPECT_FALSE(line.starts_with("env:SSH_ASKPASS=")) << line;
  }
  // This name was inherited as 1 and must arrive as 0, so it is replaced and not just dropped. The
  // comparison takes the whole line, value included.
  EXPECT_TRUE(has_line(lines, "env:GIT_TERMINAL_PROMPT=0"));
  EXPECT_TRUE(has_line(lines, "env:GIT_CONFIG_NOSYSTEM=1"));
  EXPECT_TRUE(has_line(lines, "env:GIT_NO_REPLACE_OBJECTS=1"));
  EXPECT_TRUE(has_line(lines, "env:GIT_CONFIG_GLOBAL=" + (private_dir_ / "config").native()));
  EXPECT_TRUE(has_line(lines, "env:HOME=" + private_dir_.native()));
  EXPECT_TRUE(has_line(lines, "env:XDG_CONFIG_HOME=" + private_dir_.native()));
  EXPECT_TRUE(has_line(lines, "env:LC_ALL=C"));
  // An unrelated variable passes through: the environment is filtered, not rebuilt from a fixed
  // list.
  EXPECT_TRUE(has_line(lines, "env:CORVANE_UNRELATED=kept"));
  EXPECT_TRUE(has_line(lines, "cwd:" + private_dir_.native()));
}

TEST_F(GitCommandTest, RepositoryAndIsolationOptionsComeBeforeTheSubcommand) {
  GitCommand command(isolation(fake_git_));
  command.arg("cat-file").arg("-t").value("abc");
  auto lines = run_fake(command);
  std::vector<std::string> args;
  for (const auto& line : lines) {
    if (line.starts_with("arg:")) args.push_back(line.substr(4));
  }
  // Guards the iterator arithmetic below, which reaches 13 places from the front and 3 from the
  // back.
  ASSERT_GE(args.size(), 14u);
  // The 13 leading arguments are --git-dir and six pairs of -c and a setting. Their position
  // matters because Git reads such options only ahead of the subcommand; after it they would
  // belong to cat-file.
  EXPECT_EQ(
      std::vector<std::string>(args.begin(), args.begin() + 13),
      (std::vector<std::string>{"--git-dir=" + (dir_.path() / "repo.git").native(), "-c",
                                "core.bare=true", "-c", "core.fsmonitor=false", "-c", "gc.auto=0",
                                "-c", "maintenance.auto=false", "-c", "commit.gpgSign=false", "-c",
                                "core.hooksPath=" + (private_dir_ / "empty").native()}));
  EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
            (std::vector<std::string>{"cat-file", "-t", "abc"}));
  // These options are checked for presence alone, so their order among the remaining arguments is
  // free.
  EXPECT_TRUE(has_line(lines, "arg:--no-pager"));
  EXPECT_TRUE(has_line(lines, "arg:submodule.recurse=false"));
  EXPECT_TRUE(has_line(lines, "arg:filter.lfs.smudge="));
  // Objects and references are flushed before the command ends.
  EXPECT_TRUE(has_line(lines, "arg:core.fsync=committed"));
}

TEST_F(GitCommandTest, WithoutAPrivateFolderEverythingPointsAtTheNullDevice) {
  // Names no repository and no private folder, and leaves the flag between them false, so neither
  // --git-dir nor core.bare=true may appear.
  GitIsolation plain{fake_git_, std::nullopt, false, std::nullopt};
  auto lines = run_fake(GitCommand(plain).arg("version"));
  EXPECT_TRUE(has_line(lines, "env:HOME=/dev/null"));
  EXPECT_TRUE(has_line(lines, "env:GIT_CONFIG_GLOBAL=/dev/null"));
  EXPECT_TRUE(has_line(lines, "arg:core.hooksPath=/dev/null"));
  for (const auto& line : lines) {
    EXPECT_FALSE(line.starts_with("arg:--git-dir")) << line;
    EXPECT_NE(line, "arg:core.bare=true");
  }
}

// One row of the table: build adds arguments to a fresh command, and refused tells whether running
// that command must fail before its program starts. The lambdas capture nothing, which lets them
// convert to the plain function pointer.
struct ArgumentCase {
  const char* name;
  void (*build)(GitCommand&);
  bool refused;
};

// A value may not begin with a dash, not even a lone one. An operand may, but it needs
// end_of_options first and is refused without it even when harmless, as "local" shows. Joined text
// may start with a dash because it sits behind its name in one argument, as in --template=-x. NUL
// is refused in values and settings, as a program argument ends there; the explicit lengths 3 and
// 2 keep it inside the test strings.
const ArgumentCase k_argument_cases[] = {
    {"PlainValue", [](GitCommand& c) { c.arg("rev-parse").value("refs/heads/main"); }, false},
    {"ValueLikeAnOption", [](GitCommand& c) { c.arg("rev-parse").value("--output=/x"); }, true},
    {"ValueOfADash", [](GitCommand& c) { c.arg("rev-parse").value("-"); }, true},
    {"ValueWithNul", [](GitCommand& c) { c.arg("rev-parse").value(std::string("a\0b", 3)); }, true},
    {"OperandAfterEnd",
     [](GitCommand& c) { c.arg("merge-file").end_of_options().operand("-local"); }, false},
    {"OperandBeforeEnd", [](GitCommand& c) { c.arg("merge-file").operand("local"); }, true},
    {"OptionValueJoined", [](GitCommand& c) { c.option_value("--template=", "-x"); }, false},
    {"ConfigValueJoined", [](GitCommand& c) { c.config("http.sslCAInfo", "--upload-pack=x"); },
     false},
    {"ConfigValueWithNul", [](GitCommand& c) { c.config("a.b", std::string("x\0", 2)); }, true},
};

class GitArgumentTest : public GitCommandTest,
                        public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(GitArgumentTest, OutsideTextNeverBecomesAnOption) {
  const ArgumentCase& c = GetParam();
  // A program that would leave a trace if it ever ran.
  fs::path marker = dir_.path() / "ran";
  fs::path program = dir_.path() / "tracer";
  // The redirection creates an empty marker file, so its existence proves that the program ran.
  ASSERT_TRUE(create_new_file(program, "#!/bin/sh\n: > '" + marker.native() + "'\n", 0755));
  GitCommand command(isolation(program));
  c.build(command);
  // The build step reports nothing to the test, so a refused argument shows up only here, as the
  // error of the run.
  auto output = run_isolated_git(owner_, command);
  if (c.refused) {
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().code, k_git_argument_refused);
    EXPECT_FALSE(fs::exists(marker));
  } else {
    ASSERT_TRUE(output) << output.error();
    EXPECT_TRUE(fs::exists(marker));
  }
}

// The row's name ends the test name, as in
// Cases/GitArgumentTest.OutsideTextNeverBecomesAnOption/PlainValue, so names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, GitArgumentTest, ::testing::ValuesIn(k_argument_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GitCommandTest, RealGitIgnoresTheUsersConfigurationAndTheRepositorysHooks) {
  // The user's own configuration asks for an alias and a hooks folder of its own.
  fs::path home = dir_.path() / "home";
  fs::path user_hooks = dir_.path() / "user-hooks";
  fs::create_directories(home);
  fs::create_directories(user_hooks);
  // The temporary stream closes at the end of the statement, so the text is on disk before Git
  // starts.
  std::ofstream(home / ".gitconfig")
      << "[alias]\n\tsecret = !touch " << (dir_ / "alias-ran").native()
      << "\n[core]\n\thooksPath = " << user_hooks.native() << "\n";
  ScopedEnvironment environment;
  environment.set("HOME", home.native());
  environment.set("GIT_DIR", (dir_.path() / "elsewhere.git").native());

  fs::path repository = dir_.path() / "repo.git";
  // Names no repository, since init is about to create it. The later commands use
  // isolation(k_git), which points at the same repo.git.
  GitIsolation plain{k_git, std::nullopt, false, private_dir_};
  auto init = run_isolated_git(
      owner_, GitCommand(plain).args({"init", "--bare", "-q"}).value(repository.native()));
  ASSERT_TRUE(init && init->exit_code == 0) << (init ? init->stderr : init.error().message);
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere.git"));
  // No template was copied: the repository has no sample hooks and no description.
  EXPECT_FALSE(fs::exists(repository / "hooks"));
  EXPECT_FALSE(fs::exists(repository / "description"));

  // A hook that marks every reference update, in the repository's own hooks and the user's.
  for (const fs::path& hooks : {repository / "hooks", user_hooks}) {
    // The hooks arrive only after the checks above, which need a repository without a hooks
    // folder. For user_hooks, which already exists, this call changes nothing.
    fs::create_directories(hooks);
    ASSERT_TRUE(create_new_file(hooks / "reference-transaction",
                                "#!/bin/sh\n: > '" + (dir_ / "hook-ran").native() + "'\n", 0755));
  }
  GitIsolation isolated = isolation(k_git);
  auto blob = run_isolated_git(
      owner_, GitCommand(isolated).args({"hash-object", "-w", "--stdin"}).stdin("content\n"));
  ASSERT_TRUE(blob && blob->exit_code == 0);
  // Git prints the id followed by a newline; the first 40 characters are the SHA-1 id in
  // hexadecimal, fit for use in the next command's input.
  std::string id = blob->stdout.substr(0, 40);
  // An input line for mktree holds mode, type and id, then a tab and the file name.
  auto tree = run_isolated_git(
      owner_, GitCommand(isolated).arg("mktree").stdin("100644 blob " + id + "\tfile\n"));
  ASSERT_TRUE(tree && tree->exit_code == 0) << tree->stderr;
  // A commit needs an author and a committer, and the private configuration is empty. Variables
  // set with env() on the command itself do reach Git, unlike inherited ones.
  auto commit = run_isolated_git(owner_, GitCommand(isolated)
                                             .arg("commit-tree")
                                             .value(tree->stdout.substr(0, 40))
                                             .env("GIT_AUTHOR_NAME", "A")
                                             .env("GIT_AUTHOR_EMAIL", "a@example.invalid")
                                             .env("GIT_COMMITTER_NAME", "A")
                                             .env("GIT_COMMITTER_EMAIL", "a@example.invalid")
                                             .stdin("message"));
  ASSERT_TRUE(commit && commit->exit_code == 0) << commit->stderr;
  // Moving a reference is what triggers a reference-transaction hook. The update must succeed, or
  // the missing marker would prove nothing.
  auto update = run_isolated_git(owner_, GitCommand(isolated)
                                             .arg("update-ref")
                                             .value("refs/heads/main")
                                             .value(commit->stdout.substr(0, 40)));
  ASSERT_TRUE(update && update->exit_code == 0) << update->stderr;
  EXPECT_FALSE(fs::exists(dir_ / "hook-ran"));

  auto alias = run_isolated_git(owner_, GitCommand(isolated).arg("secret"));
  ASSERT_TRUE(alias);
  // Without the alias, "secret" is an unknown command. Git's non-zero exit still counts as a
  // completed run, so the result holds a value and the code is checked separately.
  EXPECT_NE(alias->exit_code, 0);
  EXPECT_FALSE(fs::exists(dir_ / "alias-ran"));
}

// Two forms of one file in one stream: plain fast-import keeps the second as a delta of the
// first, the program's fast-import keeps both whole, as `git add` would.
TEST_F(GitCommandTest, FastImportStoresEveryObjectWhole) {
  std::string text;
  // Two hundred lines that differ in a single word make a delta far smaller than a second full
  // copy, so plain fast-import has good reason to choose one.
  for (int line = 0; line < 200; ++line) text += "line " + std::to_string(line) + " of the file\n";
  std::string changed = text;
  changed.replace(0, 4, "LINE");
  std::string stream;
  for (const std::string* blob : {&text, &changed}) {
    // The number after data is an exact byte count, so it comes from the blob itself. The newline
    // behind the content is an optional separator and not part of the blob.
    stream += "blob\ndata " + std::to_string(blob->size()) + "\n" + *blob + "\n";
  }
  GitIsolation plain{k_git, std::nullopt, false, private_dir_};
  // Imports the stream into a new bare repository and counts the blobs its packs store as deltas.
  // It returns an int, so it uses EXPECT checks: a failing ASSERT returns without a value and
  // would not compile here.
  auto deltas_in = [&](const std::string& name, bool program) -> int {
    const fs::path repository = dir_.path() / name;
    auto init = run_isolated_git(
        owner_, GitCommand(plain).args({"init", "--bare", "-q"}).value(repository.native()));
    EXPECT_TRUE(init && init->exit_code == 0);
    GitCommand command(GitIsolation{k_git, repository, true, private_dir_});
    // So few objects would otherwise be written loose.
    command.config("fastimport.unpackLimit", "0");
    if (program) {
      command.fast_import();
    } else {
      command.args({"fast-import", "--quiet"});
    }
    auto imported = run_isolated_git(owner_, command.stdin(stream));
    EXPECT_TRUE(imported && imported->exit_code == 0) << (imported ? imported->stderr : "");
    int deltas = 0;
    for (const auto& entry : fs::directory_iterator(repository / "objects" / "pack")) {
      // The folder also holds index files beside the packs.
      if (entry.path().extension() != ".pack") continue;
      auto verified = run_isolated_git(
          owner_, GitCommand(plain).args({"verify-pack", "-v"}).value(entry.path().native()));
      EXPECT_TRUE(verified && verified->exit_code == 0);
      // An object line of a delta has seven fields: id, type, sizes, offset, depth, base.
      for (const std::string& line : lines_of(verified ? verified->stdout : "")) {
        std::istringstream fields(line);
        std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
        // A whole object has five fields, without depth and base, and so is not counted. The size
        // is tested first, which keeps words[1] in range for short or empty lines.
        if (words.size() == 7 && words[1] == "blob") ++deltas;
      }
    }
    return deltas;
  };
  // The plain run must yield a delta; otherwise the zero below could merely mean that this content
  // never produces one.
  EXPECT_EQ(deltas_in("plain.git", false), 1);
  EXPECT_EQ(deltas_in("program.git", true), 0);
}

TEST_F(GitCommandTest, EachCommandCarriesItsOwnOutputCap) {
  GitIsolation plain{k_git, std::nullopt, false, private_dir_};
  // The full command list is far longer than 16 bytes. Going over the cap yields an error, not
  // shortened output.
  auto capped = run_isolated_git(owner_, GitCommand(plain).arg("help").arg("-a").output_limit(16));
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().code, k_process_output_too_large);
  // Runs on the same process host without a limit of its own, so the earlier cap must not have
  // stayed behind in owner_.
  auto uncapped = run_isolated_git(owner_, GitCommand(plain).arg("version"));
  ASSERT_TRUE(uncapped);
  EXPECT_TRUE(uncapped->stdout.starts_with("git version "));
}

}  // namespace git_command_test
}  // namespace corvane::platform
