#include "corvane/snapshot_format/snapshot_files.hpp"

#include <gtest/gtest.h>

namespace corvane::snapshot_format {
namespace snapshot_files_test {

TEST(SnapshotFiles, ListingsUnderAPrefix) {
  const SnapshotFiles files = {
      {"library/skills/a/content/SKILL.md", {}},
      {"library/skills/a/content/x/y.md", {}},
      {"library/skills/a/object.json", {}},
      {"library/skills/ab/content/SKILL.md", {}},
      {"library/skills/B/object.json", {}},
      {"library/skills/loose.json", {}},
      {"library/skills//odd", {}},
      {"library/subagents/s/object.json", {}},
  };
  EXPECT_EQ(snapshot_paths_under(files, "library/skills/a/content/"),
            (std::vector<std::string>{"library/skills/a/content/SKILL.md",
                                      "library/skills/a/content/x/y.md"}));
  EXPECT_TRUE(snapshot_paths_under(files, "sources/").empty());
  EXPECT_EQ(snapshot_child_names(files, "library/skills/"),
            (std::set<std::string>{"", "B", "a", "ab"}));
  EXPECT_EQ(snapshot_child_names(files, "library/"),
            (std::set<std::string>{"skills", "subagents"}));
  EXPECT_TRUE(snapshot_child_names(files, "library/skills/loose.json").empty());
}

}  // namespace snapshot_files_test
}  // namespace corvane::snapshot_format
