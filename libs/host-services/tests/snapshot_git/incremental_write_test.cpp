// A handle writes only the objects it does not know present; what it skips must still be there,
// and every tree it writes must read back exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"
#include "corvane/host_services/snapshot_git/store_operations.hpp"
#include "snapshot_test_support.hpp"

namespace corvane::host_services {
namespace incremental_write_test {

namespace fs = std::filesystem;
using testing::code_of;
using testing::sample_files;
using testing::value_of;

// A snapshot of `skills` skills of three files each, the first one's notes holding `notes`.
SnapshotFileMap library(int skills, const std::string& notes = "notes\n") {
  SnapshotFileMap files = {{"repository.json", {"{\"formatVersion\":1}\n", false}}};
  for (int s = 0; s < skills; ++s) {
    const std::string skill = "skills/s" + std::to_string(s) + "/";
    files.insert_or_assign(skill + "SKILL.md",
                           SnapshotFile{"# " + std::to_string(s) + "\n", false});
    files.insert_or_assign(skill + "content/docs/notes.md",
                           SnapshotFile{s == 0 ? notes : "notes\n", false});
    files.insert_or_assign(skill + "content/run.sh", SnapshotFile{"#!/bin/sh\n", true});
  }
  return files;
}

class IncrementalWriteTest : public testing::SnapshotRepositoryTest {
 protected:
  void SetUp() override {
    repository_ = open_ok();
    ASSERT_TRUE(repository_);
    dir_ = repository_->repository_directory();
  }

  // Every object the repository holds, loose or packed.
  std::size_t objects() {
    std::string listed = git(dir_, {"cat-file", "--batch-all-objects", "--batch-check"});
    return static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n'));
  }

  // Git finds every object that every commit reaches.
  void expect_connected() { git(dir_, {"fsck", "--connectivity-only", "--no-dangling"}); }

  // The files of `revision` as a handle that has seen nothing before reads them.
  SnapshotFileMap read_fresh(const std::string& revision) {
    repository_.reset();
    auto fresh = open_ok();
    SnapshotFileMap files = value_of(fresh->read_snapshot_tree(revision));
    fresh.reset();
    repository_ = open_ok();
    return files;
  }

  // Git's ids of every directory of `revision`'s tree, the root's under "".
  SnapshotDirectoryIds listed_directory_ids(const std::string& revision) {
    SnapshotDirectoryIds ids{{"", git(dir_, {"rev-parse", revision + "^{tree}"}).substr(0, 40)}};
    const std::string listing = git(dir_, {"ls-tree", "-r", "-t", "-z", "--full-tree", revision});
    std::string_view rest = listing;
    while (!rest.empty()) {
      const std::string_view record = rest.substr(0, rest.find('\0'));
      rest.remove_prefix(std::min(rest.size(), record.size() + 1));
      if (record.starts_with("040000 tree ")) {
        ids.emplace(std::string(record.substr(record.find('\t') + 1)),
                    std::string(record.substr(12, 40)));
      }
    }
    return ids;
  }

  std::shared_ptr<LocalSnapshotRepository> repository_;
  fs::path dir_;
};

TEST_F(IncrementalWriteTest, OneChangedFileWritesItsBlobAndTheTreesOnItsPath) {
  const std::string first = commit(*repository_, library(20));
  const std::size_t before = objects();
  const SnapshotFileMap changed = library(20, "notes, edited\n");
  const std::string second = commit(*repository_, changed, {first});
  // The blob, the trees root/skills/s0/content/docs, the commit.
  EXPECT_EQ(objects(), before + 1 + 5 + 1);
  expect_connected();
  EXPECT_EQ(read_fresh(second), changed);
}

// A write of many new trees packs them, and one that finds them in Git already writes none; the
// few trees of a later change are written loose.
TEST_F(IncrementalWriteTest, ManyTreesWrittenAtOnceArePackedAndFewAreNot) {
  const auto loose = [&] {
    const std::string counted = git(dir_, {"count-objects", "-v"});
    return std::stoul(counted.substr(counted.find("count: ") + 7));
  };
  const auto packs = [&] {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "objects" / "pack")) {
      count += entry.path().extension() == ".pack" ? 1 : 0;
    }
    return count;
  };
  const SnapshotFileMap files = library(120);
  std::set<std::string> trees;
  const SnapshotDirectoryIds directories = snapshot_directory_ids(files).value();
  for (const auto& [path, id] : directories) trees.insert(id);
  ASSERT_GE(trees.size(), 100u);
  const std::size_t before = objects();
  const std::size_t loose_before = loose();
  const std::size_t packs_before = packs();
  const std::string first = commit(*repository_, files);
  EXPECT_EQ(objects(), before + trees.size() + 120 + 3 + 1);
  // The trees in a pack of their own (the blobs in another), the commit loose.
  EXPECT_EQ(packs(), packs_before + 2);
  EXPECT_EQ(loose(), loose_before + 1);
  expect_connected();
  EXPECT_EQ(read_fresh(first), files);

  // A fresh handle that knows none of them finds them all in Git and packs nothing again.
  repository_.reset();
  repository_ = open_ok();
  const std::string again = commit(*repository_, files, {first}, "Again");
  EXPECT_EQ(packs(), packs_before + 2);
  EXPECT_EQ(objects(), before + trees.size() + 120 + 3 + 2);

  const std::size_t loose_now = loose();
  const std::string second = commit(*repository_, library(120, "edited\n"), {again});
  EXPECT_EQ(loose(), loose_now + 1 + 5 + 1);
  expect_connected();
  EXPECT_EQ(read_fresh(second), library(120, "edited\n"));
}

TEST_F(IncrementalWriteTest, AHandleThatReadACommitWritesOnlyWhatChangedOnIt) {
  const std::string first = commit(*repository_, library(20));
  repository_.reset();
  repository_ = open_ok();
  EXPECT_EQ(value_of(repository_->read_snapshot_tree(first)), library(20));
  const std::size_t before = objects();
  const std::string second = commit(*repository_, library(20, "read, then edited\n"), {first});
  EXPECT_EQ(objects(), before + 1 + 5 + 1);
  expect_connected();
  EXPECT_EQ(read_fresh(second), library(20, "read, then edited\n"));
}

// Each map committed after the previous one on the same handle, read back by a fresh handle.
TEST_F(IncrementalWriteTest, EveryReshapingOfKnownSubtreesReadsBackExactly) {
  struct Step {
    const char* what;
    std::function<void(SnapshotFileMap&)> edit;
  };
  const std::vector<Step> steps = {
      {"a file's mode alone", [](auto& f) { f.at("skills/s1/content/run.sh").executable = false; }},
      {"a file turned into a folder",
       [](auto& f) {
         f.erase("skills/s2/content/run.sh");
         f.insert_or_assign("skills/s2/content/run.sh/inside.md", SnapshotFile{"in\n", false});
       }},
      {"the folder turned back into a file",
       [](auto& f) {
         f.erase("skills/s2/content/run.sh/inside.md");
         f.insert_or_assign("skills/s2/content/run.sh", SnapshotFile{"#!/bin/sh\n", true});
       }},
      {"a whole subtree deleted",
       [](auto& f) {
         std::erase_if(f, [](auto& e) { return e.first.starts_with("skills/s3/"); });
       }},
      {"a subtree moved under another name",
       [](auto& f) {
         SnapshotFileMap moved;
         for (auto it = f.begin(); it != f.end();) {
           if (it->first.starts_with("skills/s4/")) {
             moved.insert_or_assign("skills/t4/" + it->first.substr(10), it->second);
             it = f.erase(it);
           } else {
             ++it;
           }
         }
         f.merge(moved);
       }},
      {"one blob in two places", [](auto& f) { f.at("skills/s5/SKILL.md").bytes = "# 6\n"; }},
      {"nothing changed", [](auto&) {}},
  };
  SnapshotFileMap files = library(8);
  std::string parent = commit(*repository_, files);
  for (const Step& step : steps) {
    step.edit(files);
    const std::string next = commit(*repository_, files, {parent});
    ASSERT_FALSE(next.empty()) << step.what;
    expect_connected();
    EXPECT_EQ(read_fresh(next), files) << step.what;
    EXPECT_EQ(snapshot_tree_id(files), git(dir_, {"rev-parse", next + "^{tree}"}).substr(0, 40))
        << step.what;
    parent = next;
  }
}

TEST_F(IncrementalWriteTest, TheTreeIdComputedHereIsGitsOrNoneForAFileThatIsAlsoAFolder) {
  const std::string written = commit(*repository_, sample_files());
  EXPECT_EQ(snapshot_tree_id(sample_files()),
            git(dir_, {"rev-parse", written + "^{tree}"}).substr(0, 40));
  EXPECT_EQ(repository_->known_snapshot_tree(written), snapshot_tree_id(sample_files()));
  SnapshotFileMap clash = sample_files();
  clash.insert_or_assign("skills/demo/SKILL.md/inner", SnapshotFile{"x", false});
  EXPECT_EQ(snapshot_tree_id(clash), std::nullopt);
  EXPECT_EQ(code_of(repository_->write_snapshot_commit(clash, {}, {"m", 0})),
            "snapshot_git_tree_invalid");
}

TEST_F(IncrementalWriteTest, TheDirectoryIdsOfACommitWrittenOrReadWholeAreGits) {
  SnapshotFileMap files = library(4);
  files.insert_or_assign("skills/s1/content/docs/deeper/more.md", SnapshotFile{"more\n", false});
  const std::string written = commit(*repository_, files);
  const SnapshotDirectoryIds expected = listed_directory_ids(written);
  EXPECT_EQ(snapshot_directory_ids(files), expected);
  ASSERT_NE(repository_->known_directory_ids(written), nullptr);
  EXPECT_EQ(*repository_->known_directory_ids(written), expected);
  EXPECT_EQ(repository_->known_directory_ids(std::string(40, '0')), nullptr);

  // A handle that has only read the commit knows them too.
  repository_.reset();
  repository_ = open_ok();
  EXPECT_EQ(repository_->known_directory_ids(written), nullptr);
  EXPECT_EQ(value_of(repository_->read_snapshot_tree(written)), files);
  ASSERT_NE(repository_->known_directory_ids(written), nullptr);
  EXPECT_EQ(*repository_->known_directory_ids(written), expected);

  SnapshotFileMap clash = files;
  clash.insert_or_assign("skills/s0/SKILL.md/inner", SnapshotFile{"x", false});
  EXPECT_EQ(snapshot_directory_ids(clash), std::nullopt);
}

// The ids of the trees met last are kept; older ones are let go, their tree still known.
TEST_F(IncrementalWriteTest, OnlyTheDirectoryIdsOfTheLastTreesAreKept) {
  std::vector<std::string> commits;
  for (int i = 0; i < 10; ++i) {
    commits.push_back(commit(*repository_, library(2, "notes " + std::to_string(i) + "\n")));
  }
  EXPECT_EQ(repository_->known_directory_ids(commits.front()), nullptr);
  EXPECT_EQ(repository_->known_snapshot_tree(commits.front()),
            snapshot_tree_id(library(2, "notes 0\n")));
  for (std::size_t i = 2; i < commits.size(); ++i) {
    EXPECT_NE(repository_->known_directory_ids(commits[i]), nullptr) << i;
  }
}

// A tree the handle found valid is not checked again, but one it never met always is, even
// when every subtree of it is known.
TEST_F(IncrementalWriteTest, ANewTreeOfKnownSubtreesIsStillChecked) {
  const std::string first = commit(*repository_, library(3));
  SnapshotFileMap invalid = library(3);
  invalid.insert_or_assign("INVALID", SnapshotFile{"", false});
  EXPECT_EQ(code_of(repository_->write_snapshot_commit(invalid, {}, {"m", 0})),
            "invalid_snapshot: test_invalid");
  EXPECT_EQ(value_of(repository_->write_snapshot_commit(library(3), {}, {"m", 0})).size(), 40u);
  EXPECT_EQ(repository_->known_snapshot_tree(first), snapshot_tree_id(library(3)));
}

// A commit of a tree the handle knows valid and present writes the commit alone; one of a tree
// it does not know, whatever id it is told, writes and checks the files as any commit does.
TEST_F(IncrementalWriteTest, ACommitOfAKnownTreeWritesNothingElse) {
  const std::string first = commit(*repository_, library(3));
  const std::string tree = snapshot_tree_id(library(3)).value();
  std::size_t before = objects();
  const std::string merge =
      value_of(repository_->write_tree_commit(library(3), tree, std::vector{first}, {"m", 1}));
  EXPECT_EQ(objects(), before + 1);
  EXPECT_EQ(git(dir_, {"rev-parse", merge + "^{tree}"}).substr(0, 40), tree);
  EXPECT_EQ(git(dir_, {"rev-parse", merge + "^1"}).substr(0, 40), first);
  EXPECT_EQ(repository_->known_snapshot_tree(merge), tree);
  EXPECT_TRUE(repository_->known_valid_snapshot(merge));
  EXPECT_EQ(read_fresh(merge), library(3));

  // A fresh handle knows neither tree.
  repository_.reset();
  repository_ = open_ok();
  before = objects();
  const std::string other =
      value_of(repository_->write_tree_commit(library(4), std::string(40, 'a'), {}, {"m", 2}));
  EXPECT_GT(objects(), before + 1);
  EXPECT_EQ(git(dir_, {"rev-parse", other + "^{tree}"}).substr(0, 40),
            snapshot_tree_id(library(4)).value());
  expect_connected();
  EXPECT_EQ(read_fresh(other), library(4));
  SnapshotFileMap invalid = library(3);
  invalid.insert_or_assign("INVALID", SnapshotFile{"", false});
  EXPECT_EQ(code_of(repository_->write_tree_commit(invalid, tree, {}, {"m", 3})),
            "invalid_snapshot: test_invalid");
}

// The decoding verdict kept for a tree spares its commit that check, never the path and size
// limits, and never for another tree.
TEST_F(IncrementalWriteTest, ADecodingVerdictIsTheTreesOwn) {
  SnapshotFileMap invalid = library(3);
  invalid.insert_or_assign("INVALID", SnapshotFile{"", false});
  SnapshotTreeFacts decodes;
  decodes.projection_digest = std::string(64, 'f');
  repository_->remember_tree_facts(snapshot_tree_id(library(3)).value(), decodes);
  EXPECT_EQ(code_of(repository_->write_planned_commit(SnapshotTreePlan(invalid), {}, {"m", 0})),
            "invalid_snapshot: test_invalid");

  SnapshotFileMap unsafe = library(3);
  unsafe.insert_or_assign("skills/../run.sh", SnapshotFile{"", false});
  repository_->remember_tree_facts(snapshot_tree_id(unsafe).value(), decodes);
  EXPECT_EQ(code_of(repository_->write_planned_commit(SnapshotTreePlan(unsafe), {}, {"m", 0})),
            code_of(repository_->write_snapshot_commit(unsafe, {}, {"m", 0})));
  EXPECT_NE(code_of(repository_->write_snapshot_commit(unsafe, {}, {"m", 0})), "ok");

  repository_->remember_tree_facts(snapshot_tree_id(invalid).value(), decodes);
  const std::string taken =
      value_of(repository_->write_planned_commit(SnapshotTreePlan(invalid), {}, {"m", 0}));
  EXPECT_EQ(git(dir_, {"rev-parse", taken + "^{tree}"}).substr(0, 40),
            snapshot_tree_id(invalid).value());
}

// The limits check made ahead of a write keeps only a passing verdict, and only for its tree.
TEST_F(IncrementalWriteTest, ALimitsCheckMadeAheadSparesOnlyThatTreesWrite) {
  SnapshotFileMap unsafe = library(3);
  unsafe.insert_or_assign("skills/../run.sh", SnapshotFile{"", false});
  const SnapshotTreePlan unsafe_plan(unsafe);
  repository_->check_plan_limits(unsafe_plan);
  EXPECT_FALSE(repository_->known_within_limits(unsafe_plan.tree().value()));
  EXPECT_EQ(code_of(repository_->write_planned_commit(unsafe_plan, {}, {"m", 0})),
            code_of(repository_->write_snapshot_commit(unsafe, {}, {"m", 0})));

  const SnapshotFileMap files = library(3);
  const SnapshotFileMap other = library(4);
  const SnapshotTreePlan plan(files);
  repository_->check_plan_limits(plan);
  EXPECT_TRUE(repository_->known_within_limits(plan.tree().value()));
  EXPECT_FALSE(repository_->known_within_limits(snapshot_tree_id(other).value()));
  const std::string written = value_of(repository_->write_planned_commit(plan, {}, {"m", 0}));
  expect_connected();
  EXPECT_EQ(read_fresh(written), files);
}

}  // namespace incremental_write_test
}  // namespace corvane::host_services
