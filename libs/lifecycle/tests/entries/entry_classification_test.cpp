#include "corvane/lifecycle/entries/entry_classification.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"

namespace corvane::lifecycle {
namespace entry_classification_test {

namespace fs = std::filesystem;
using persistence::testing::TempDir;
using persistence::testing::write_file;

class EntryClassification : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(current() / "SKILL.md", "current");
    write_file(next() / "SKILL.md", "next");
    fs::create_directories(dir_.path() / "agent");
  }
  fs::path current() const { return dir_.path() / "content/sha256/current"; }
  fs::path next() const { return dir_.path() / "content/sha256/next"; }
  fs::path entry(const std::string& name) const { return dir_.path() / "agent" / name; }

  TempDir dir_;
};

TEST_F(EntryClassification, TransitionsAreControlledOnlyWhenEverythingStillHolds) {
  ASSERT_TRUE(persistence::create_entry_link(current(), entry("linked")));
  fs::copy(current(), entry("copy"), fs::copy_options::recursive);
  const std::string copy_identity = *persistence::entry_identity_text_of_path(entry("copy"));
  fs::copy(current(), entry("replaced"), fs::copy_options::recursive);
  const std::string old_identity = *persistence::entry_identity_text_of_path(entry("replaced"));
  fs::remove_all(entry("replaced"));
  fs::copy(current(), entry("replaced"), fs::copy_options::recursive);
  write_file(entry("edited") / "SKILL.md", "edited by hand");

  struct Case {
    const char* name;
    persistence::ManagedEntryRow row;
    bool controlled;
  };
  const std::vector<Case> cases = {
      {"link without recorded identity", {"a", entry("linked"), current(), std::nullopt}, true},
      {"expected target is another artifact", {"a", entry("linked"), next(), std::nullopt}, false},
      {"plain copy with its identity", {"a", entry("copy"), current(), copy_identity}, true},
      {"same content, another folder", {"a", entry("replaced"), current(), old_identity}, false},
      {"edited folder", {"a", entry("edited"), current(), std::nullopt}, false},
      {"missing entry", {"a", entry("missing"), current(), std::nullopt}, false},
      {"unreadable identity", {"a", entry("linked"), current(), std::string("{")}, false},
  };
  for (const auto& c : cases) {
    ClassifiedTransition transition = classify_entry_transition(c.row, current(), next());
    EXPECT_EQ(transition.controlled, c.controlled) << c.name;
    EXPECT_EQ(transition.old_target, current());
    EXPECT_EQ(transition.new_target, next());
    EXPECT_EQ(transition.entry_path, c.row.entry_path);
  }
}

TEST_F(EntryClassification, RemovalBackupsUseTheIndexOfTheRow) {
  ASSERT_TRUE(persistence::create_entry_link(current(), entry("second")));
  ASSERT_TRUE(persistence::create_entry_link(current(), entry("third")));
  const std::vector<persistence::ManagedEntryRow> rows = {
      {"a", entry("first"), current(), std::nullopt},
      {"b", entry("second"), current(), std::nullopt},
      {"c", entry("third"), current(), std::nullopt},
  };
  std::vector<std::uint64_t> indexes;
  auto planner = [&](const fs::path& path, const std::string& op,
                     std::uint64_t index) -> base::MessageResult<EntryBackupPlan> {
    indexes.push_back(index);
    return EntryBackupPlan{path.parent_path() / fmt::format(".{}-{}", op, index)};
  };
  auto removals = classify_removal_entries(rows, "op", planner);
  ASSERT_TRUE(removals);
  EXPECT_EQ(indexes, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_FALSE((*removals)[0].controlled);
  EXPECT_FALSE((*removals)[0].backup);
  EXPECT_EQ((*removals)[2].backup->backup, entry(".op-2"));

  auto failing =
      classify_removal_entries(rows, "op",
                               [](const fs::path&, const std::string&,
                                  std::uint64_t) -> base::MessageResult<EntryBackupPlan> {
                                 return std::unexpected("no parent");
                               });
  EXPECT_EQ(failing.error(), "no parent");
}

TEST(OrderedSetDifference, KeepsTheOrderOfItsInput) {
  EXPECT_EQ(ordered_set_difference({"c", "a", "b"}, {"a"}), (std::vector<std::string>{"c", "b"}));
}

}  // namespace entry_classification_test
}  // namespace corvane::lifecycle
