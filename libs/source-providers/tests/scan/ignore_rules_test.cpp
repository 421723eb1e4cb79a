/*
 * Checks the ignore matcher at three levels: single globs from a table, one parsed text, and a
 * whole tree compared with the git command. For the last, differential_tree supplies the ignore
 * files and the paths, the test writes them into a temporary repository and asks Git about them in
 * one call, and matcher_ignores then answers from the same texts in memory. Both sides start from
 * the one IgnoreTree, so a new pattern or path added there is compared without further work.
 */
#include "corvane/source_providers/scan/ignore_rules.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../test_support.hpp"

namespace corvane::source_providers {
namespace ignore_rules_test {

using testing::TempDir;

// With pathname set, a slash in the text is special and single wildcards may not match it; without
// it a slash is an ordinary character.
struct WildCase {
  const char* pattern;
  const char* text;
  bool pathname;
  bool matches;
};

class WildmatchTable : public ::testing::TestWithParam<WildCase> {};

TEST_P(WildmatchTable, MatchesAsGitDoes) {
  const WildCase& c = GetParam();
  EXPECT_EQ(wildmatch(c.pattern, c.text, c.pathname), c.matches)
      << "pattern " << c.pattern << " text " << c.text << " pathname " << c.pathname;
}

INSTANTIATE_TEST_SUITE_P(
    Globs, WildmatchTable,
    ::testing::Values(
        WildCase{"foo", "foo", true, true}, WildCase{"foo", "foobar", true, false},
        WildCase{"*", "foo/bar", true, false}, WildCase{"*", "foo/bar", false, true},
        WildCase{"f*o", "f/o", true, false}, WildCase{"?oo", "/oo", true, false},
        WildCase{"?oo", "zoo", true, true}, WildCase{"**", "a/b/c", true, true},
        WildCase{"**/c", "c", true, true}, WildCase{"**/c", "a/b/c", true, true},
        WildCase{"a/**/b", "a/b", true, true}, WildCase{"a/**/b", "a/x/y/b", true, true},
        WildCase{"a/**", "a/x/y", true, true}, WildCase{"a/**", "a", true, false},
        WildCase{"a**b", "a/b", true, false}, WildCase{"a**b", "axxb", true, true},
        WildCase{"a/*/b", "a/x/y/b", true, false}, WildCase{"a/*/b", "a/x/b", true, true},
        WildCase{"[abc]", "b", true, true}, WildCase{"[!abc]", "b", true, false},
        WildCase{"[^abc]", "d", true, true}, WildCase{"[a-c]x", "bx", true, true},
        WildCase{"[]]", "]", true, true}, WildCase{"[]-]", "-", true, true},
        WildCase{"[a/]", "/", true, false}, WildCase{"[[:digit:]]", "7", true, true},
        WildCase{"[[:upper:]]", "a", true, false}, WildCase{"[[:nope:]]", "a", true, false},
        WildCase{"[abc", "a", true, false}, WildCase{"\\*", "*", true, true},
        WildCase{"\\*", "x", true, false}, WildCase{"a\\", "a", true, false},
        WildCase{"*.txt", "notes.txt", false, true}, WildCase{"\\#x", "#x", true, true}));

TEST(IgnoreRulesParse, ReportsBrokenPatternsAndKeepsTheRest) {
  std::vector<IgnoreRuleProblem> problems;
  IgnoreRules rules =
      IgnoreRules::parse("# note\n\n[abc\nbuild/\n!keep\ntrailing\\\n", "", &problems);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].line, 3u);
  EXPECT_EQ(problems[0].pattern, "[abc");
  EXPECT_EQ(problems[1].line, 6u);
  EXPECT_EQ(rules.match("build", true), IgnoreVerdict::ignored);
  // The trailing slash in build/ limits the rule to folders, so a file of that name gets no
  // verdict at all.
  EXPECT_EQ(rules.match("build", false), IgnoreVerdict::none);
  // A pattern without a slash applies at any depth. The verdict is included and not none, because
  // a negated rule has to override an earlier or outer one.
  EXPECT_EQ(rules.match("sub/keep", false), IgnoreVerdict::included);
  EXPECT_EQ(rules.match("abc", false), IgnoreVerdict::none);
}

// One tree of ignore files and the paths to ask about. Git's own answer for every path is the
// expected column, so the matcher and Git cannot drift apart.
struct IgnoreTree {
  std::map<std::string, std::string> ignore_files;  // folder ("" for the root) to content
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

IgnoreTree differential_tree() {
  IgnoreTree tree;
  tree.ignore_files[""] =
      "# comment line\n"
      "*.log\n"
      "!keep.log\n"
      "/anchored\n"
      "build/\n"
      "docs/*.tmp\n"
      "**/cache\n"
      "deep/**/gen\n"
      "spaced\\ name\n"
      "trail   \n"
      "esc\\ \n"
      "\\#hash\n"
      "\\!bang\n"
      "[Tt]emp\n"
      "file?.bin\n"
      "[0-9][0-9].dat\n"
      "[!a-m]*.x\n"
      "nest/inner/\n"
      "vendor/**\n"
      "!vendor/keep.txt\n"
      "excluded/\n"
      "!excluded/back.txt\n"
      "a**z\n"
      "crlf\r\n"
      "[[:digit:]]class\n"
      "[broken\n";
  // These rules apply from sub downwards. The last one overrides the root's *.log for
  // sub/important.log, and /local is anchored to sub, so sub/x/local is not covered.
  tree.ignore_files["sub"] =
      "*.md\n"
      "!README.md\n"
      "/local\n"
      "only/dir/\n"
      "!important.log\n";
  // Reverses the rule one folder up: sub/deeper/n.md is kept although sub ignores *.md.
  tree.ignore_files["sub/deeper"] = "!*.md\n*.txt\n";
  // The order matters for nest/inner: nest/inner/f comes first and creates the folder, so the
  // later entry asks about a folder. The other way round, a plain file would stand where the
  // folder is needed.
  tree.files = {
      "app.log",
      "keep.log",
      "sub/keep.log",
      "anchored",
      "sub/anchored",
      "docs/a.tmp",
      "docs/x/a.tmp",
      "x/cache/f",
      "cache/f",
      "deep/gen/f",
      "deep/a/b/gen/f",
      "gen/f",
      "spaced name",
      "spaced",
      "trail",
      "trail   x",
      "esc ",
      "esc",
      "#hash",
      "!bang",
      "Temp",
      "temp",
      "tEmp",
      "file1.bin",
      "file12.bin",
      "12.dat",
      "1.dat",
      "zz.x",
      "aa.x",
      "nest/inner/f",
      "nest/inner",
      "vendor/keep.txt",
      "vendor/lib/a.c",
      "excluded/back.txt",
      "abz",
      "a/z",
      "crlf",
      "7class",
      "xclass",
      "[broken",
      "b",
      "sub/notes.md",
      "sub/README.md",
      "sub/local",
      "sub/x/local",
      "sub/important.log",
      "sub/deeper/n.md",
      "sub/deeper/t.txt",
      "sub/only/dir/f",
      "sub/deeper/app.log",
      "other/README.md",
      "plain.txt",
  };
  tree.folders = {"build", "sub/build", "sub/only/dir2", "docs/sub", "node", "nest/other"};
  return tree;
}

// The matcher's answer, walking down as a walk would: an ignored folder hides its contents.
bool matcher_ignores(const IgnoreTree& tree, const std::map<std::string, IgnoreRules>& rules,
                     const std::string& path, bool is_directory) {
  std::vector<std::string> parts;
  std::stringstream stream(path);
  for (std::string part; std::getline(stream, part, '/');) parts.push_back(part);
  std::vector<const IgnoreRules*> stack;
  std::string folder;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The rules of a folder join the stack before its children are judged, so the stack runs from
    // the root inwards and never holds rules from a sibling. For sub/deeper/n.md it grows to three
    // entries.
    if (auto it = rules.find(folder); it != rules.end()) stack.push_back(&it->second);
    const std::string current = folder.empty() ? parts[i] : folder + "/" + parts[i];
    // Every part before the last must be a folder; for the last one the caller has to say.
    const bool current_is_directory = i + 1 < parts.size() || is_directory;
    // Returning at the first ignored folder is what makes excluded/back.txt ignored: the walk ends
    // at excluded and never reaches the negated rule.
    if (match_ignore_stack(stack, current, current_is_directory) == IgnoreVerdict::ignored) {
      return true;
    }
    folder = current;
  }
  (void)tree;
  return false;
}

TEST(IgnoreRulesDifferential, AgreesWithGitCheckIgnore) {
  if (!testing::run_command("git --version >/dev/null 2>&1")) GTEST_SKIP() << "git is missing";
  TempDir dir;
  const IgnoreTree tree = differential_tree();
  ASSERT_TRUE(testing::run_command(testing::git_command(dir.path(), "init -q")));
  for (const auto& [folder, content] : tree.ignore_files) {
    dir.write(folder.empty() ? ".gitignore" : folder + "/.gitignore", content);
  }
  for (const std::string& file : tree.files) {
    // Skips a path that an earlier entry has already made a folder, since a file cannot be written
    // over it.
    if (std::filesystem::is_directory(dir.path() / file)) continue;
    dir.write(file, "x\n");
  }
  // Git is given the paths without a trailing slash and learns from the disk which are folders, so
  // these must exist for rules such as build/ to apply.
  for (const std::string& folder : tree.folders) dir.mkdir(folder);

  std::vector<std::pair<std::string, bool>> paths;
  for (const std::string& file : tree.files) {
    paths.emplace_back(file, std::filesystem::is_directory(dir.path() / file));
  }
  for (const std::string& folder : tree.folders) paths.emplace_back(folder, true);

  std::string input;
  for (const auto& [path, is_directory] : paths) input += path + '\n';
  dir.write(".paths", input);
  // Git prints back just the ignored paths, one to a line. It would put quotes around names
  // holding a backslash, a double quote or a control character, and such a line would not equal
  // the plain path, so a path of that kind needs another way of reading the output.
  auto output = testing::run_command(testing::git_command(
      dir.path(),
      "check-ignore --no-index --stdin < " + testing::shell_quote(dir.str() + "/.paths")));
  ASSERT_TRUE(output.has_value());
  std::set<std::string> git_ignored;
  std::stringstream lines(*output);
  for (std::string line; std::getline(lines, line);) git_ignored.insert(line);

  std::map<std::string, IgnoreRules> rules;
  for (const auto& [folder, content] : tree.ignore_files) {
    rules.emplace(folder, IgnoreRules::parse(content, folder));
  }
  std::size_t ignored_count = 0;
  for (const auto& [path, is_directory] : paths) {
    const bool expected = git_ignored.contains(path);
    ignored_count += expected ? 1 : 0;
    EXPECT_EQ(matcher_ignores(tree, rules, path, is_directory), expected)
        << path << (expected ? " is ignored by git" : " is not ignored by git");
  }
  // The table exercises both answers.
  EXPECT_GT(ignored_count, 10u);
  EXPECT_LT(ignored_count, paths.size() - 10);
}

}  // namespace ignore_rules_test
}  // namespace corvane::source_providers
