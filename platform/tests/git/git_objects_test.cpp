#include "corvane/platform/git/git_objects.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "corvane/base/hex.hpp"
#include "corvane/platform/git/git_command.hpp"

namespace corvane::platform {
namespace git_objects_test {

std::string raw(std::string_view hex) {
  auto bytes = base::from_hex(hex);
  return std::string(bytes->begin(), bytes->end());
}

// An empty repository of the test's own, removed with it: what a test writes must not land in
// whatever repository the tests run in (nor fail where they run in none).
class ScratchRepository {
 public:
  ScratchRepository() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-git-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    isolation_ = GitIsolation{"/usr/bin/git", folder_ / "objects.git", true, std::nullopt};
    auto initialized = run(GitCommand(*isolation_).args({"init", "--quiet"}));
    if (!initialized || initialized->exit_code != 0) isolation_.reset();
  }
  ~ScratchRepository() {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  bool ready() const { return isolation_.has_value(); }
  GitCommand command() const { return GitCommand(*isolation_); }
  base::Result<ProcessOutput> run(const GitCommand& command) {
    return run_isolated_git(owner_, command);
  }

 private:
  ProcessOwner owner_ = create_process_host();
  std::filesystem::path folder_;
  std::optional<GitIsolation> isolation_;
};

TEST(GitObjectsTest, IdsAgreeWithGit) {
  // `git hash-object` of these contents, and `git mktree` of the trees below.
  EXPECT_EQ(git_object_id_hex("blob", ""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  EXPECT_EQ(git_object_id_hex("blob", "hello"), "b6fc4c620b67d95f953a5c1c1230aaab5db5a1b0");
  EXPECT_EQ(git_object_id_hex("tree", ""), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  using Kind = GitTreeEntry::Kind;
  std::string blob = raw("b6fc4c620b67d95f953a5c1c1230aaab5db5a1b0");
  std::string body = git_tree_body({{"a", Kind::file, blob}});
  EXPECT_EQ(base::to_hex(git_object_id("tree", body)), "8917ce3833750c0f424a16966ef3391aafe880c1");
}

TEST(GitObjectsTest, TreeEntriesFollowGitsOrderWithFoldersAsIfTheyEndedInASlash) {
  using Kind = GitTreeEntry::Kind;
  std::string id(20, '\x01');
  // "a.b" sorts before the folder "a" ("a/"), which sorts before "a0".
  std::string body = git_tree_body(
      {{"a0", Kind::file, id}, {"a", Kind::directory, id}, {"a.b", Kind::executable_file, id}});
  EXPECT_EQ(body, "100755 a.b" + std::string(1, '\0') + id + "40000 a" + std::string(1, '\0') + id +
                      "100644 a0" + std::string(1, '\0') + id);

  // Git builds the same tree from the same entries.
  ScratchRepository repository;
  ASSERT_TRUE(repository.ready());
  std::string empty_blob = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";
  std::string empty_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  auto made = repository.run(repository.command()
                                 .args({"mktree", "--missing"})
                                 .stdin("100644 blob " + empty_blob + "\ta0\n040000 tree " +
                                        empty_tree + "\ta\n100755 blob " + empty_blob + "\ta.b\n"));
  ASSERT_TRUE(made && made->exit_code == 0);
  std::string ours = git_tree_body({{"a0", Kind::file, raw(empty_blob)},
                                    {"a", Kind::directory, raw(empty_tree)},
                                    {"a.b", Kind::executable_file, raw(empty_blob)}});
  EXPECT_EQ(git_object_id_hex("tree", ours) + "\n", made->stdout);
}

// Git takes the pack as it is and finds every object of it under the id computed here: empty
// bodies, bodies over one stored block, sizes over the first byte's four bits.
TEST(GitObjectsTest, APackIsIndexedByGitWithEveryObjectAsItWasGiven) {
  using Kind = GitTreeEntry::Kind;
  const std::string large(200'000, 'x');
  const std::string blob = "hello\n";
  const std::string tree =
      git_tree_body({{"hello", Kind::file, git_object_id("blob", blob)},
                     {"large", Kind::executable_file, git_object_id("blob", large)}});
  const std::vector<GitPackObject> objects = {
      {"blob", blob}, {"blob", large}, {"blob", ""}, {"tree", ""}, {"tree", tree}};

  ScratchRepository repository;
  ASSERT_TRUE(repository.ready());
  auto indexed =
      repository.run(repository.command().args({"index-pack", "--stdin"}).stdin(git_pack(objects)));
  ASSERT_TRUE(indexed && indexed->exit_code == 0) << (indexed ? indexed->stderr : "");
  EXPECT_TRUE(indexed->stdout.starts_with("pack\t")) << indexed->stdout;
  for (const GitPackObject& object : objects) {
    const std::string id = git_object_id_hex(object.type, object.body);
    auto read = repository.run(
        repository.command().arg("cat-file").value(std::string(object.type)).value(id));
    ASSERT_TRUE(read && read->exit_code == 0) << id;
    EXPECT_EQ(read->stdout, object.body) << id;
  }
  auto checked = repository.run(repository.command().args({"fsck", "--strict"}));
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->exit_code, 0) << checked->stderr;
}

}  // namespace git_objects_test
}  // namespace corvane::platform
